// Reads back a sheet as large as a worksheet holds: 1,048,575 records of
// three columns (whole numbers, texts, floating values) written by the
// workbook writer as the views export writes a view, without row numbers.
// Prints the time of the read, the memory of the table it gives, and the
// peak resident memory the read took beyond what the process held before
// it, measured in a fresh process so that the writing leaves no trace.
// Target: the read's peak under 2x the table. Linux only (/proc/self).
//
// Usage: workbook_read_bench [rows] [folder]
//   defaults: 1048575, the temp folder
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "readers/workbook_reader.h"
#include "table/column_builder.h"
#include "writers/file_writers.h"

#include "process_memory.h"

namespace t = quarrow::table;

namespace {

using bench::reset_peak;
using bench::status_kb;

t::ResultTable make_table(size_t rows) {
  t::ColumnBuilder id("CustomerId"), name("Name"), amount("Balance");
  for (size_t r = 0; r < rows; ++r) {
    id.append_integer(static_cast<int64_t>(100'000 + r));
    name.append_text("Customer " + std::to_string(r) + (r % 3 == 0 ? " Ltd" : ""));
    amount.append_floating(static_cast<double>(r % 100'000) * 1.25 + 0.01);
  }
  std::vector<t::Column> cols;
  cols.push_back(std::move(id).finish());
  cols.push_back(std::move(name).finish());
  cols.push_back(std::move(amount).finish());
  return t::ResultTable(std::move(cols), t::sequential_rownumbers(rows));
}

// The measuring process: one read, one line of figures.
int measure(const char* path) {
  const long before_kb = status_kb("VmRSS");
  reset_peak();
  const auto start = std::chrono::steady_clock::now();
  const t::ResultTable table = quarrow::readers::read_workbook_sheet(path, "CustomerView");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak_kb = status_kb("VmHWM");
  std::printf("%zu %zu %.3f %zu %ld %ld\n", table.row_count(), table.column_count(), seconds, table.memory_bytes(),
              before_kb, peak_kb);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--measure") return measure(argv[2]);
  const size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'048'575;
  const std::filesystem::path folder = argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
  const std::filesystem::path path = folder / "workbook_read_bench.xlsx";
  {
    const t::ResultTable table = make_table(rows);
    quarrow::writers::write_workbook(path, {{"CustomerView", &table}}, false);
  }
  std::printf("workbook %s: %zu records x 3 columns, %.1f MB on disk\n", path.c_str(), rows,
              static_cast<double>(std::filesystem::file_size(path)) / 1e6);

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return 1;
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    execl("/proc/self/exe", argv[0], "--measure", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  char line[256] = {};
  FILE* in = fdopen(pipe_fds[0], "r");
  const bool got = in && std::fgets(line, sizeof line, in);
  if (in) std::fclose(in);
  int status = 0;
  waitpid(child, &status, 0);
  std::filesystem::remove(path);
  size_t nrows = 0, ncols = 0, table_bytes = 0;
  double seconds = 0;
  long before_kb = 0, peak_kb = 0;
  if (!got || WEXITSTATUS(status) != 0 ||
      std::sscanf(line, "%zu %zu %lf %zu %ld %ld", &nrows, &ncols, &seconds, &table_bytes, &before_kb, &peak_kb) != 6) {
    std::fprintf(stderr, "the read failed\n");
    return 1;
  }
  const double table_mb = static_cast<double>(table_bytes) / 1e6;
  const double read_mb = static_cast<double>(peak_kb - before_kb) * 1024 / 1e6;
  std::printf("read: %zu rows x %zu columns in %.2f s (%.0f rows/s)\n", nrows, ncols, seconds,
              static_cast<double>(nrows) / seconds);
  std::printf("table: %.1f MB; peak of the read beyond the %.1f MB held before it: %.1f MB = %.2fx the table "
              "(target under 2x: %s)\n",
              table_mb, static_cast<double>(before_kb) * 1024 / 1e6, read_mb, read_mb / table_mb,
              read_mb < 2 * table_mb ? "met" : "MISSED");
  std::printf("whole process peak: %.1f MB = %.2fx the table\n", static_cast<double>(peak_kb) * 1024 / 1e6,
              static_cast<double>(peak_kb) * 1024 / 1e6 / table_mb);
  return 0;
}
