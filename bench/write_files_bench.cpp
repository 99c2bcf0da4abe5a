// Writes a table of 10 columns (whole numbers, floating values, yes/no,
// date-and-times and texts) in every file format and prints the speed in
// MB/s of output and the memory each write took beyond the table itself.
// The workbook is written at two sizes to show that its memory does not
// grow with the rows.
//
// Usage: write_files_bench [rows] [folder] [formats]
//   defaults: 1000000, the temp folder, "csv,tab,xml,json,xlsx"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "table/column_builder.h"
#include "writers/file_writers.h"

#include "process_memory.h"

namespace w = quarrow::writers;
namespace t = quarrow::table;

namespace {

using bench::reset_peak;
using bench::status_kb;

// Builds one table in memory and hands each writer to measure as a callback, which runs it, times
// it and reads the resident memory before and the peak after. The table is built before the first
// measurement, because the base figure that measure reads has to contain it already. Each file is
// removed once its line is printed, so cases that share a file name do not meet. Cell values
// depend only on the row index and the column number, so equal row counts give equal tables.
t::ResultTable make_table(size_t rows) {
  std::vector<t::Column> cols;
  const auto start = t::make_datetime(t::date_from_civil({2020, 1, 1}), t::TimeOfDay{0});
  for (int k = 0; k < 3; ++k) {
    t::ColumnBuilder b("whole" + std::to_string(k));
    b.reserve(rows);
    // The factor differs by column: row 10 holds 70, 80 and 90.
    for (size_t i = 0; i < rows; ++i) b.append_integer(static_cast<int64_t>(i * (k + 7)));
    cols.push_back(std::move(b).finish());
  }
  for (int k = 0; k < 3; ++k) {
    t::ColumnBuilder b("amount" + std::to_string(k));
    b.reserve(rows);
    // Row 12 holds 15 / 3 = 5, 15 / 4 = 3.75 and 15 / 5 = 3, so short and long fractions both
    // occur.
    for (size_t i = 0; i < rows; ++i) b.append_floating(static_cast<double>(i) * 1.25 / (k + 3));
    cols.push_back(std::move(b).finish());
  }
  {
    t::ColumnBuilder b("paid");
    for (size_t i = 0; i < rows; ++i) b.append_boolean(i % 3 == 0);
    cols.push_back(std::move(b).finish());
  }
  {
    t::ColumnBuilder b("posted");
    // Steps of 61 seconds change the minute and the second together: row 60 lies 1 hour and 1
    // minute after the start.
    for (size_t i = 0; i < rows; ++i)
      b.append_datetime(t::add_nanos(start, static_cast<int64_t>(i) * 61'000'000'000LL));
    cols.push_back(std::move(b).finish());
  }
  {
    t::ColumnBuilder b("reference");
    for (size_t i = 0; i < rows; ++i) b.append_text("INV-" + std::to_string(i));
    cols.push_back(std::move(b).finish());
  }
  {
    t::ColumnBuilder b("details");
    // One row in ten holds a comma and double quotes, which a comma-separated file can only carry
    // quoted and escaped.
    for (size_t i = 0; i < rows; ++i)
      b.append_text(i % 10 == 0 ? "Office supplies, \"urgent\"" : "Monthly rent for unit " + std::to_string(i % 97));
    cols.push_back(std::move(b).finish());
  }
  return t::ResultTable(std::move(cols), t::sequential_rownumbers(rows));
}

bool wanted(const std::string& formats, const char* name) {
  // Only the word before the first space counts, so "csv minimal" and "csv nonnumeric" are both
  // chosen by "csv". Without a space, find gives npos and substr keeps the whole name.
  const std::string n = std::string(name).substr(0, std::string(name).find(' '));
  // The added commas make whole entries match, also the first and the last: "xls" does not select
  // "xlsx". Blanks are not trimmed, so entries must follow the commas directly.
  return ("," + formats + ",").find("," + n + ",") != std::string::npos;
}

void measure(const std::string& formats, const char* name, const std::filesystem::path& file,
             const std::function<void()>& write) {
  if (!wanted(formats, name)) return;
  const long base_kb = status_kb("VmRSS");
  reset_peak();
  const auto t0 = std::chrono::steady_clock::now();
  write();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long peak_kb = status_kb("VmHWM");
  // The size has to be read before the file is removed below. MB means 1e6 bytes here, while the
  // memory figure divides kB by 1024.
  const double mb = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
  std::printf("%-22s %9.1f MB %8.2f s %9.1f MB/s   peak memory beyond the table %7.1f MB\n", name, mb, secs,
              mb / secs, static_cast<double>(peak_kb - base_kb) / 1024.0);
  std::filesystem::remove(file);
}

}  // namespace

int main(int argc, char** argv) {
  // Text that does not start with a number parses as 0 and gives a table without rows.
  const size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const std::filesystem::path dir = argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
  const std::string formats = argc > 3 ? argv[3] : "csv,tab,xml,json,xlsx";
  const t::ResultTable table = make_table(rows);
  std::printf("%zu rows x %zu columns, table %.1f MB in memory\n", rows, table.column_count(),
              static_cast<double>(table.memory_bytes()) / 1e6);

  w::DelimitedOptions csv;
  w::DelimitedOptions nonnumeric;
  nonnumeric.quoting = w::Quoting::nonnumeric;
  w::DelimitedOptions tab;
  tab.separator = '\t';
  measure(formats, "csv minimal", dir / "bench.csv", [&] { w::write_delimited_file(table, dir / "bench.csv", csv); });
  measure(formats, "csv nonnumeric", dir / "bench.csv", [&] { w::write_delimited_file(table, dir / "bench.csv", nonnumeric); });
  measure(formats, "tab", dir / "bench.txt", [&] { w::write_delimited_file(table, dir / "bench.txt", tab); });
  measure(formats, "xml", dir / "bench.xml", [&] { w::write_xml_file(table, dir / "bench.xml"); });
  measure(formats, "json", dir / "bench.json", [&] { w::write_json_file(table, dir / "bench.json"); });

  // The lambda runs at once and lists the row indexes 0 to rows / 10 - 1: 1000000 rows keep the
  // first 100000, and fewer than 10 keep none.
  const t::ResultTable tenth = table.keep_rows([&] {
    std::vector<size_t> p(rows / 10);
    for (size_t i = 0; i < p.size(); ++i) p[i] = i;
    return p;
  }());
  // The temporary string behind c_str() lives until measure returns, which is as long as the name
  // is used.
  measure(formats, ("xlsx " + std::to_string(tenth.row_count()) + " rows").c_str(), dir / "bench.xlsx",
          [&] { w::write_workbook(dir / "bench.xlsx", {{"bench", &tenth}}, true); });
  measure(formats, ("xlsx " + std::to_string(rows) + " rows").c_str(), dir / "bench.xlsx",
          [&] { w::write_workbook(dir / "bench.xlsx", {{"bench", &table}}, true); });
  return 0;
}
