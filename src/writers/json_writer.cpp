// JSON files: an array of one object per row, plain ASCII, no whitespace.
// Choices where JSON or the table leaves room:
// - a date of a general column is written like a date-and-time at midnight,
//   "YYYY-MM-DDT00:00:00.000"; date-and-times carry no zone designator and
//   their milliseconds are cut, not rounded;
// - infinite and NaN floating values are null (JSON has no such numbers);
// - magnitudes from 1e16 upward use the exponent form (1e+16);
// - byte strings are strings of lower-case hexadecimal digits;
// - a malformed UTF-8 sequence in a text is written as \ufffd.
#include <charconv>
#include <cmath>
#include <string>

#include "base/failure.h"
#include "base/utf8.h"
#include "table/cell_text.h"
#include "writers/database_target_session.h"
#include "writers/file_writers.h"
#include "writers/output_file.h"

namespace quarrow::writers {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void put_u(OutputFile& out, uint32_t unit) {
  char* p = out.reserve(6);
  p[0] = '\\';
  p[1] = 'u';
  p[2] = kHex[(unit >> 12) & 15];
  p[3] = kHex[(unit >> 8) & 15];
  p[4] = kHex[(unit >> 4) & 15];
  p[5] = kHex[unit & 15];
  out.advance(p + 6);
}

void write_string(OutputFile& out, std::string_view s) {
  out.put('"');
  size_t start = 0;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '/') {
      ++i;
      continue;
    }
    out.write(s.substr(start, i - start));
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"': out.write("\\\""); break;
        case '\\': out.write("\\\\"); break;
        case '/': out.write("\\/"); break;
        case '\n': out.write("\\n"); break;
        case '\r': out.write("\\r"); break;
        case '\t': out.write("\\t"); break;
        case '\b': out.write("\\b"); break;
        case '\f': out.write("\\f"); break;
        default: put_u(out, c); break;
      }
    } else {
      int32_t cp = base::next_code_point(s, i);
      if (cp < 0) cp = 0xFFFD;
      if (cp >= 0x10000) {
        const uint32_t v = static_cast<uint32_t>(cp) - 0x10000;
        put_u(out, 0xD800 + (v >> 10));
        put_u(out, 0xDC00 + (v & 0x3FF));
      } else {
        put_u(out, static_cast<uint32_t>(cp));
      }
    }
    start = i;
  }
  out.write(s.substr(start));
  out.put('"');
}

// At most ten digits after the point, rounded to nearest; trailing zeros
// dropped but one kept after the point.
char* format_json_floating(char* out, double v) {
  if (std::fabs(v) >= 1e16) return table::format_floating(out, v);
  char* end = std::to_chars(out, out + table::kMaxCellText, v, std::chars_format::fixed, 10).ptr;
  while (end[-1] == '0' && end[-2] != '.') --end;
  return end;
}

void write_value(OutputFile& out, const table::Cell& cell, std::string& scratch) {
  char* p = out.reserve(table::kMaxCellText + 2);
  switch (cell.type) {
    case table::CellType::missing: out.write("null"); return;
    case table::CellType::integer: out.advance(table::format_integer(p, cell.integer)); return;
    case table::CellType::floating:
      if (!std::isfinite(cell.floating)) out.write("null");
      else out.advance(format_json_floating(p, cell.floating));
      return;
    case table::CellType::boolean: out.write(cell.boolean ? "true" : "false"); return;
    case table::CellType::text: write_string(out, cell.text); return;
    case table::CellType::bytes:
      scratch.clear();
      table::append_hex(scratch, cell.text);
      write_string(out, scratch);
      return;
    case table::CellType::date:
      *p = '"';
      p = table::format_datetime(p + 1, table::make_datetime(cell.date, table::TimeOfDay{0}), 3, 'T');
      *p = '"';
      out.advance(p + 1);
      return;
    case table::CellType::datetime:
      *p = '"';
      p = table::format_datetime(p + 1, cell.datetime, 3, 'T');
      *p = '"';
      out.advance(p + 1);
      return;
    case table::CellType::time:
      *p = '"';
      p = table::format_time(p + 1, cell.time, table::micro_or_nano_digits(cell.time.nanos % 1'000'000'000LL));
      *p = '"';
      out.advance(p + 1);
      return;
  }
}

}  // namespace

void write_json_file(const table::ResultTable& table, const std::filesystem::path& path, const table::RowProgress& progress) {
  const auto& columns = table.columns();
  for (const table::Column& col : columns)
    if (table.count_columns(col.name()) > 1)
      throw Failure("Column name " + col.name() + " occurs more than once; JSON objects need distinct names");
  OutputFile out(path);
  out.put('[');
  std::string scratch;
  std::vector<table::ColumnReader> cells = table.readers();
  for (size_t r = 0; r < table.row_count(); ++r) {
    note_progress(progress, r);
    if (r > 0) out.put(',');
    out.put('{');
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) out.put(',');
      write_string(out, columns[c].name());
      out.put(':');
      write_value(out, cells[c].at(r), scratch);
    }
    out.put('}');
  }
  out.put(']');
  out.commit();
}

}  // namespace quarrow::writers
