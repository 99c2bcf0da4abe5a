// XLSX workbooks on libxlsxwriter in its constant-memory mode: each row goes
// to a temporary file as soon as the next begins, so memory does not grow
// with the number of rows. Everything that could make the library refuse a
// sheet or write a broken file is checked before the first cell is written.
//
// Cells that a worksheet cannot hold as they are go in as texts: inf, -inf
// and nan; whole numbers beyond 2^53 (a worksheet's numbers are doubles);
// dates and date-and-times that have no serial number, before
// 1900-01-01 or after 9999-12-31 23:59:59.999, the last instant a worksheet
// shows (YYYY-MM-DD...);
// byte strings as lower-case hexadecimal. A sheet name longer than 31
// characters fails the write: the library refuses it and Excel would
// report such a workbook as damaged.
#include <cmath>
#include <memory>
#include <string>

#include <xlsxwriter.h>

#include "base/failure.h"
#include "base/platform.h"
#include "table/cell_text.h"
#include "writers/database_target_session.h"
#include "writers/file_writers.h"
#include "writers/output_file.h"

namespace quarrow::writers {
namespace {

constexpr size_t kMaxTextChars = 32'767;
constexpr int32_t kSerialOfEpoch = 25'569;  // 1970-01-01 in the 1900 date system
constexpr int64_t kNanosPerDay = 86'400'000'000'000LL;
const table::Date kFirstDate = table::date_from_civil({1900, 1, 1});
const table::Date kLastDate = table::date_from_civil({9999, 12, 31});
const table::Date kFirstMarch1900 = table::date_from_civil({1900, 3, 1});

struct WorkbookFree {
  void operator()(lxw_workbook* wb) const { lxw_workbook_free(wb); }
};
using WorkbookHandle = std::unique_ptr<lxw_workbook, WorkbookFree>;

void check_sheet_name(const std::string& name) {
  if (name.empty()) throw Failure("A sheet name must not be empty");
  if (name.find_first_of("\\*?:/[]") != std::string::npos)
    throw Failure("Sheet name " + name + " holds one of the characters \\ * ? : / [ ]");
}

// The serial day number of the 1900 date system, with its phantom
// 1900-02-29 (serials before 1900-03-01 are one lower).
double excel_serial(table::Date d, int64_t nanos_of_day) {
  double serial = static_cast<double>(d.days + kSerialOfEpoch);
  if (d.days < kFirstMarch1900.days) serial -= 1;
  return serial + static_cast<double>(nanos_of_day) / static_cast<double>(kNanosPerDay);
}

bool in_excel_range(table::Date d) { return d.days >= kFirstDate.days && d.days <= kLastDate.days; }

// Up to the last millisecond of 9999-12-31: beyond it a time of that day
// would show as the next day, which a worksheet cannot show.
bool in_excel_range(table::DateTime dt) {
  constexpr int64_t kLastMillisecond = kNanosPerDay - 1'000'000;
  return in_excel_range(dt.date) && (dt.date.days != kLastDate.days || dt.time.nanos <= kLastMillisecond);
}

void check_text(std::string_view s, const std::string& sheet) {
  for (unsigned char c : s)
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
      throw Failure("Sheet " + sheet + " holds a text with a control character that a worksheet cannot store");
}

// The first kMaxTextChars characters, never splitting a UTF-8 sequence.
std::string_view cut_text(std::string_view s) {
  if (s.size() <= kMaxTextChars) return s;
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (chars == kMaxTextChars) return s.substr(0, i);
    ++chars;
  }
  return s;
}

class SheetWriter {
 public:
  SheetWriter(lxw_worksheet* ws, const std::string& name, lxw_format* header, lxw_format* datetime,
              lxw_format* date)
      : ws_(ws), name_(name), header_(header), datetime_(datetime), date_(date) {}

  void check(lxw_error err) const {
    if (err != LXW_NO_ERROR) throw Failure("Sheet " + name_ + " cannot be written: " + lxw_strerror(err));
  }

  void text(lxw_row_t row, lxw_col_t col, std::string_view s, lxw_format* format = nullptr) {
    if (s.empty()) {
      if (format) check(worksheet_write_blank(ws_, row, col, format));
      return;
    }
    check_text(s, name_);
    scratch_.assign(cut_text(s));
    check(worksheet_write_string(ws_, row, col, scratch_.c_str(), format));
  }

  void number(lxw_row_t row, lxw_col_t col, double v, lxw_format* format = nullptr) {
    if (std::isfinite(v)) {
      check(worksheet_write_number(ws_, row, col, v, format));
      return;
    }
    char buf[table::kMaxCellText];
    text(row, col, std::string_view(buf, static_cast<size_t>(table::format_floating(buf, v) - buf)));
  }

  // A worksheet's numbers are doubles: a whole number beyond 2^53, which a
  // double may not hold, goes in as the text of its digits.
  void integer(lxw_row_t row, lxw_col_t col, int64_t v) {
    constexpr int64_t kExact = int64_t{1} << 53;
    if (v >= -kExact && v <= kExact) {
      number(row, col, static_cast<double>(v));
      return;
    }
    char buf[table::kMaxCellText];
    text(row, col, std::string_view(buf, static_cast<size_t>(table::format_integer(buf, v) - buf)));
  }

  void datetime(lxw_row_t row, lxw_col_t col, table::DateTime dt) {
    const table::Date d = table::date_of(dt);
    if (!in_excel_range(dt)) {
      char buf[table::kMaxCellText];
      const int digits = table::micro_or_nano_digits(table::time_of(dt).nanos % 1'000'000'000LL);
      text(row, col, std::string_view(buf, static_cast<size_t>(table::format_datetime(buf, dt, digits) - buf)));
      return;
    }
    check(worksheet_write_number(ws_, row, col, excel_serial(d, table::time_of(dt).nanos), datetime_));
  }

  void date(lxw_row_t row, lxw_col_t col, table::Date d) {
    if (!in_excel_range(d)) {
      char buf[table::kMaxCellText];
      text(row, col, std::string_view(buf, static_cast<size_t>(table::format_date(buf, d) - buf)));
      return;
    }
    check(worksheet_write_number(ws_, row, col, excel_serial(d, 0), date_));
  }

  void cell(lxw_row_t row, lxw_col_t col, const table::Column& column, size_t r) {
    if (column.is_missing(r)) return;
    switch (column.kind()) {
      case table::ColumnKind::integer: integer(row, col, column.integer_at(r)); return;
      case table::ColumnKind::floating: number(row, col, column.floating_at(r)); return;
      case table::ColumnKind::boolean: check(worksheet_write_boolean(ws_, row, col, column.boolean_at(r), nullptr)); return;
      case table::ColumnKind::datetime: datetime(row, col, column.datetime_at(r)); return;
      case table::ColumnKind::general: break;
    }
    const table::Cell c = column.at(r);
    char buf[table::kMaxCellText];
    switch (c.type) {
      case table::CellType::missing: return;
      case table::CellType::integer: integer(row, col, c.integer); return;
      case table::CellType::floating: number(row, col, c.floating); return;
      case table::CellType::boolean: check(worksheet_write_boolean(ws_, row, col, c.boolean, nullptr)); return;
      case table::CellType::text: text(row, col, c.text); return;
      case table::CellType::bytes: {
        std::string hex;
        table::append_hex(hex, c.text);
        text(row, col, hex);
        return;
      }
      case table::CellType::date: date(row, col, c.date); return;
      case table::CellType::time: {
        const int digits = table::micro_or_nano_digits(c.time.nanos % 1'000'000'000LL);
        text(row, col, std::string_view(buf, static_cast<size_t>(table::format_time(buf, c.time, digits) - buf)));
        return;
      }
      case table::CellType::datetime: datetime(row, col, c.datetime); return;
    }
  }

  // `done`: the rows of the sheets before, for `progress`.
  void write(const table::ResultTable& table, bool rownumbers, const table::RowProgress& progress, size_t done) {
    const lxw_col_t first = rownumbers ? 1 : 0;
    const auto& columns = table.columns();
    for (size_t c = 0; c < columns.size(); ++c)
      text(0, static_cast<lxw_col_t>(first + c), columns[c].name(), header_);
    for (size_t r = 0; r < table.row_count(); ++r) {
      note_progress(progress, done + r);
      const auto row = static_cast<lxw_row_t>(r + 1);
      if (rownumbers) check(worksheet_write_number(ws_, row, 0, static_cast<double>(table.rownumbers()[r]), header_));
      for (size_t c = 0; c < columns.size(); ++c) cell(row, static_cast<lxw_col_t>(first + c), columns[c], r);
    }
  }

 private:
  lxw_worksheet* ws_;
  const std::string& name_;
  lxw_format* header_;
  lxw_format* datetime_;
  lxw_format* date_;
  std::string scratch_;
};

}  // namespace

void write_workbook(const std::filesystem::path& path, const std::vector<Sheet>& sheets, bool rownumbers,
                    const table::RowProgress& progress) {
  if (sheets.empty()) throw Failure("A workbook needs at least one sheet");
  for (const Sheet& s : sheets) {
    check_sheet_name(s.name);
    if (s.table->row_count() + 1 > LXW_ROW_MAX)
      throw Failure("Sheet " + s.name + " has " + std::to_string(s.table->row_count()) +
                    " rows; a worksheet holds at most " + std::to_string(LXW_ROW_MAX - 1) + " rows below its header");
    if (s.table->column_count() + (rownumbers ? 1 : 0) > LXW_COL_MAX)
      throw Failure("Sheet " + s.name + " has " + std::to_string(s.table->column_count()) +
                    " columns; a worksheet holds at most " + std::to_string(LXW_COL_MAX) + " columns");
  }

  TempPath temp(path);
  // The library opens its temporary files with the narrow C calls (the ANSI
  // code page on Windows), and the workbook itself by a UTF-8 name.
  const std::string tmpdir = std::filesystem::temp_directory_path().string();
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = const_cast<char*>(tmpdir.c_str());
  const std::string filename = base::utf8_of(temp.path());
  WorkbookHandle wb(workbook_new_opt(filename.c_str(), &options));
  if (!wb) throw_file_failure(path, "the workbook cannot be created");

  lxw_format* header = workbook_add_format(wb.get());
  format_set_bold(header);
  format_set_border(header, LXW_BORDER_THIN);
  format_set_align(header, LXW_ALIGN_CENTER);
  format_set_align(header, LXW_ALIGN_VERTICAL_TOP);
  lxw_format* datetime = workbook_add_format(wb.get());
  format_set_num_format(datetime, "YYYY-MM-DD HH:MM:SS");
  lxw_format* date = workbook_add_format(wb.get());
  format_set_num_format(date, "YYYY-MM-DD");

  std::vector<lxw_worksheet*> worksheets;
  for (const Sheet& s : sheets) {
    const lxw_error err = workbook_validate_sheet_name(wb.get(), s.name.c_str());
    if (err != LXW_NO_ERROR) throw Failure("Sheet name " + s.name + " cannot be used: " + lxw_strerror(err));
    lxw_worksheet* ws = workbook_add_worksheet(wb.get(), s.name.c_str());
    if (!ws) throw Failure("Sheet " + s.name + " cannot be added");
    worksheets.push_back(ws);
  }
  worksheet_activate(worksheets.front());
  size_t done = 0;
  for (size_t i = 0; i < sheets.size(); ++i) {
    SheetWriter writer(worksheets[i], sheets[i].name, header, datetime, date);
    writer.write(*sheets[i].table, rownumbers, progress, done);
    done += sheets[i].table->row_count();
  }
  const lxw_error err = workbook_close(wb.release());
  if (err != LXW_NO_ERROR) throw_file_failure(path, lxw_strerror(err));
  temp.replace_target();
}

}  // namespace quarrow::writers
