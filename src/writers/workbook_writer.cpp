// XLSX workbooks on libxlsxwriter in its constant-memory mode: each row goes
// to a temporary file as soon as the next begins, so memory does not grow
// with the number of rows. Everything that could make the library refuse a
// sheet or write a broken file is checked before the first cell is written.
//
// The library writes its temporary files without looking at the result, so
// a full disk or a limit on file sizes would give a workbook cut short that
// it reports as written. Its temporary files lie in a folder of their own
// beside the partial file (removed with it, and by the start-up clean-up
// after a run that was killed); each sheet's row file is checked after every
// row, and the finished file is read back before it replaces the target:
// every part whole (its checksum) and well-formed, every sheet holding the
// rows and cells written to it.
//
// Cells that a worksheet cannot hold as they are go in as texts: inf, -inf
// and nan; whole numbers beyond 2^53 (a worksheet's numbers are doubles);
// dates and date-and-times that have no serial number, before
// 1900-01-01 or after 9999-12-31 23:59:59.999, the last instant a worksheet
// shows (YYYY-MM-DD...);
// byte strings as lower-case hexadecimal. A sheet name longer than 31
// characters fails the write: the library refuses it and Excel would
// report such a workbook as damaged.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <xlsxwriter.h>

#include "base/failure.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "readers/workbook_package.h"
#include "readers/workbook_xml_stream.h"
#include "table/cell_text.h"
#include "writers/database_target_session.h"
#include "writers/file_writers.h"
#include "writers/output_file.h"

namespace quarrow::writers {
namespace {

// Turns a list of tables into one workbook, one worksheet for each. write_workbook first checks
// names and sizes of all sheets, then creates the workbook under a temporary path, adds every
// worksheet, and lets one SheetWriter after another fill them. Within a sheet, cell picks a form
// for each value, and whatever has no native form ends in text, which checks and shortens it. A
// library error becomes a Failure through check, so the temporary file takes the target's place
// only after the workbook has closed without one.
constexpr size_t kMaxTextChars = 32'767;
constexpr int32_t kSerialOfEpoch = 25'569;  // 1970-01-01 in the 1900 date system
constexpr int64_t kNanosPerDay = 86'400'000'000'000LL;
const table::Date kFirstDate = table::date_from_civil({1900, 1, 1});
const table::Date kLastDate = table::date_from_civil({9999, 12, 31});
const table::Date kFirstMarch1900 = table::date_from_civil({1900, 3, 1});

// Why writes to `f` fail: its pending bytes, then one byte more, written
// again (the file is given up afterwards).
std::string write_failure_reason(std::FILE* f) {
  errno = 0;
  if (std::fflush(f) != 0 || std::fputc('\n', f) == EOF || std::fflush(f) != 0)
    if (errno != 0) return std::generic_category().message(errno);
  return "a write failed";
}

// The library's text for a failed close, with the system's reason where the
// failure was the system's (a file that could not be created or written).
std::string close_failure_text(lxw_error err, int system_error) {
  std::string text = lxw_strerror(err);
  const bool by_system = err == LXW_ERROR_CREATING_XLSX_FILE || err == LXW_ERROR_CREATING_TMPFILE ||
                         err == LXW_ERROR_ZIP_FILE_OPERATION || err == LXW_ERROR_ZIP_FILE_ADD ||
                         err == LXW_ERROR_ZIP_CLOSE;
  if (!by_system || system_error == 0) return text;
  if (text.ends_with('.')) text.pop_back();
  return text + ": " + std::generic_category().message(system_error);
}

// The folder by a name the library can open with the narrow C calls: its
// path from the current folder where it lies below it (the working folder,
// whose own path may hold characters that the ANSI code page lacks), else
// its whole path.
std::string narrow_folder_name(const std::filesystem::path& folder, const std::filesystem::path& target) {
  std::filesystem::path name = folder;
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  if (!ec && folder.is_absolute()) {
    const std::filesystem::path below = folder.lexically_relative(here);
    if (!below.empty() && *below.begin() != "..") name = below;
  }
  try {
    return name.string();
  } catch (const std::exception& e) {
    throw_file_failure(target, std::string("its folder's name cannot be handed to the workbook library: ") + e.what());
  }
}

// The library's workbook and its worksheets. close() hands them to the
// library's close, which writes the file and frees them; a workbook given up
// before (a failure) is freed here, its worksheets' row files closed first,
// which the library's free leaves open.
class Workbook {
 public:
  Workbook(const std::string& filename, lxw_workbook_options& options)
      : wb_(workbook_new_opt(filename.c_str(), &options)) {}
  ~Workbook() {
    if (!wb_) return;
    for (lxw_worksheet* ws : sheets_) {
      if (ws->optimize_tmpfile) std::fclose(ws->optimize_tmpfile);
      ws->optimize_tmpfile = nullptr;
      ws->file = nullptr;
    }
    lxw_workbook_free(wb_);
  }
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  lxw_workbook* get() const { return wb_; }
  lxw_worksheet* add(const std::string& name) {
    lxw_worksheet* ws = workbook_add_worksheet(wb_, name.c_str());
    if (ws) sheets_.push_back(ws);
    return ws;
  }
  lxw_error close() { return workbook_close(std::exchange(wb_, nullptr)); }

  // Closes the row file of a worksheet without a cell: the library's close
  // leaves it open (it reads only the row files of sheets with cells).
  static void close_unused_row_file(lxw_worksheet* ws) {
    if (ws->optimize_tmpfile) std::fclose(ws->optimize_tmpfile);
    ws->optimize_tmpfile = nullptr;
  }

 private:
  lxw_workbook* wb_;
  std::vector<lxw_worksheet*> sheets_;
};

// Runs for each sheet before a file is created. What it lets through is tested again by the
// library's own validation, once the workbook exists.
void check_sheet_name(const std::string& name) {
  if (name.empty()) throw Failure("A sheet name must not be empty");
  if (name.find_first_of("\\*?:/[]") != std::string::npos)
    throw Failure("Sheet name " + name + " holds one of the characters \\ * ? : / [ ]");
}

// The serial day number of the 1900 date system, with its phantom
// 1900-02-29 (serials before 1900-03-01 are one lower).
double excel_serial(table::Date d, int64_t nanos_of_day) {
  // 1970-01-01 is day 0 and gives 25569. 1900-03-01 is day -25508 and gives 61, while the day
  // before it, -25509, gives 60 and is lowered to 59, so serial 60 stays unused. 1900-01-01 comes
  // out as 1. The time is added as a fraction of the day: noon adds 0.5.
  double serial = static_cast<double>(d.days + kSerialOfEpoch);
  if (d.days < kFirstMarch1900.days) serial -= 1;
  return serial + static_cast<double>(nanos_of_day) / static_cast<double>(kNanosPerDay);
}

// Both ends count as inside, and only the day is compared, so any time on 9999-12-31 still becomes
// a serial number.
bool in_excel_range(table::Date d) { return d.days >= kFirstDate.days && d.days <= kLastDate.days; }

// Up to the last millisecond of 9999-12-31: beyond it a time of that day
// would show as the next day, which a worksheet cannot show.
bool in_excel_range(table::DateTime dt) {
  constexpr int64_t kLastMillisecond = kNanosPerDay - 1'000'000;
  return in_excel_range(dt.date) && (dt.date.days != kLastDate.days || dt.time.nanos <= kLastMillisecond);
}

// Works on single bytes, which is enough: the bytes of a multi-byte UTF-8 sequence are all 0x80 or
// above and cannot match. It also refuses a zero byte, on which the C string handed over in
// SheetWriter::text depends.
void check_text(std::string_view s, const std::string& sheet) {
  for (unsigned char c : s)
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
      throw Failure("Sheet " + sheet + " holds a text with a control character that a worksheet cannot store");
}

// The first kMaxTextChars characters, never splitting a UTF-8 sequence.
std::string_view cut_text(std::string_view s) {
  // A character takes at least one byte, so a text of no more bytes than the limit cannot have too
  // many characters and needs no count.
  if (s.size() <= kMaxTextChars) return s;
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. With 32,767 letters "a"
    // followed by "é", the cut falls at the first byte of "é", index 32,767, and both of its bytes
    // go.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (chars == kMaxTextChars) return s.substr(0, i);
    ++chars;
  }
  return s;
}

class SheetWriter {
 public:
  SheetWriter(lxw_worksheet* ws, const std::string& name, const std::filesystem::path& target, lxw_format* header,
              lxw_format* datetime, lxw_format* date)
      : ws_(ws), name_(name), target_(target), header_(header), datetime_(datetime), date_(date) {}

  // A cell written: counted, with its row, for the check of the finished file.
  void check(lxw_error err) {
    if (err != LXW_NO_ERROR) throw Failure("Sheet " + name_ + " cannot be written: " + lxw_strerror(err));
    ++cells_;
    if (counted_row_ != row_) {
      counted_row_ = row_;
      ++rows_;
    }
  }

  // Fails when a write of the sheet's row file has failed.
  void check_row_file() const {
    std::FILE* f = ws_->optimize_tmpfile;
    if (f && std::ferror(f))
      throw_file_failure(target_, "its temporary data cannot be written: " + write_failure_reason(f));
  }

  uint64_t rows() const { return rows_; }
  uint64_t cells() const { return cells_; }

  void text(lxw_row_t row, lxw_col_t col, std::string_view s, lxw_format* format = nullptr) {
    // An empty text leaves no cell at all, unless a format is given: then a blank cell carries it,
    // so a column with an empty name still gets its styled header.
    if (s.empty()) {
      if (format) check(worksheet_write_blank(ws_, row, col, format));
      return;
    }
    // The whole text is checked before it is cut, so a control character beyond the cut fails the
    // write too.
    check_text(s, name_);
    // The library wants a zero-terminated string, which a string_view does not promise. The copy
    // reuses one buffer for the whole sheet.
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

  void cell(lxw_row_t row, lxw_col_t col, table::ColumnReader& column, size_t r) {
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
    row_ = 0;
    for (size_t c = 0; c < columns.size(); ++c)
      text(0, static_cast<lxw_col_t>(first + c), columns[c].name(), header_);
    std::vector<table::ColumnReader> cells = table.readers();
    for (size_t r = 0; r < table.row_count(); ++r) {
      note_progress(progress, done + r);
      const auto row = static_cast<lxw_row_t>(r + 1);
      row_ = row;
      if (rownumbers) check(worksheet_write_number(ws_, row, 0, static_cast<double>(table.rownumbers()[r]), header_));
      for (size_t c = 0; c < columns.size(); ++c) cell(row, static_cast<lxw_col_t>(first + c), cells[c], r);
      check_row_file();  // the row before went to the file as this one began
    }
    check_row_file();
  }

 private:
  lxw_worksheet* ws_;
  const std::string& name_;
  const std::filesystem::path& target_;
  lxw_format* header_;
  lxw_format* datetime_;
  lxw_format* date_;
  std::string scratch_;
  int64_t row_ = 0;           // the row being written
  int64_t counted_row_ = -1;  // the last row counted in rows_
  uint64_t rows_ = 0;         // rows with a cell written
  uint64_t cells_ = 0;
};

// What a sheet part of the finished file must hold.
struct WrittenSheet {
  uint64_t rows = 0;
  uint64_t cells = 0;
};

// Counts the rows and cells of a sheet part as it inflates: the start tags
// "<row " and "<c " (no text holds a "<": the library escapes it). The part
// must begin with the XML declaration and end with the closing tag of the
// worksheet. A write that failed leaves out at least one of the library's
// buffers (4 KB, many cells), so a part with a piece missing, at its start,
// in its rows or at its end, fails one of these; reading it through the XML
// parser would take six times as long as inflating it.
class SheetScan {
 public:
  void feed(std::string_view piece) {
    if (head_.size() < kHead.size()) head_.append(piece.substr(0, kHead.size() - head_.size()));
    carry_.append(piece);
    std::string_view text = carry_;
    size_t at = 0;
    for (;;) {
      const size_t lt = text.find('<', at);
      if (lt == std::string_view::npos || text.size() - lt < kLongestTag) {
        at = lt == std::string_view::npos ? text.size() : lt;
        break;
      }
      if (text.compare(lt, 3, "<c ") == 0) ++cells;
      else if (text.compare(lt, 5, "<row ") == 0) ++rows;
      at = lt + 1;
    }
    carry_.erase(0, at);
    tail_.append(piece.substr(piece.size() > kTail.size() ? piece.size() - kTail.size() : 0));
    if (tail_.size() > kTail.size()) tail_.erase(0, tail_.size() - kTail.size());
  }
  bool whole() const {
    std::string_view tail = tail_;
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.remove_suffix(1);
    return head_ == kHead && tail.ends_with("</worksheet>");
  }
  uint64_t rows = 0;
  uint64_t cells = 0;

 private:
  static constexpr std::string_view kHead = "<?xml";
  static constexpr std::string_view kTail = "</worksheet>\r\n";
  static constexpr size_t kLongestTag = 5;  // "<row "
  std::string head_, tail_, carry_;
};

class NoEvents final : public readers::XmlHandler {
 public:
  void start(std::string_view, const readers::XmlAttributes&, int) override {}
  void end(std::string_view, int) override {}
  void text(std::string_view) override {}
};

// Reads the finished file back; fails, naming `target`, when a part does not
// inflate whole or is not well-formed, or a sheet lacks rows or cells.
void check_written_file(const std::filesystem::path& file, const std::filesystem::path& target,
                        const std::vector<WrittenSheet>& sheets) {
  std::string fault;
  try {
    const readers::WorkbookPackage package(file);
    const std::vector<std::string> names = package.part_names();
    for (size_t i = 0; i < sheets.size() && fault.empty(); ++i) {
      const std::string part = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
      SheetScan count;
      if (!package.stream(part, readers::kMaxSheetPartBytes, [&](std::string_view piece) { count.feed(piece); }))
        fault = "the part " + part + " is missing";
      else if (!count.whole())
        fault = part + " is cut short";
      else if (count.rows != sheets[i].rows || count.cells != sheets[i].cells)
        fault = part + " holds " + std::to_string(count.rows) + " rows and " + std::to_string(count.cells) +
                " cells of " + std::to_string(sheets[i].rows) + " and " + std::to_string(sheets[i].cells) + " written";
    }
    for (const std::string& name : names) {
      if (!fault.empty()) break;
      if (name.starts_with("xl/worksheets/sheet")) continue;  // counted above
      NoEvents none;
      readers::stream_xml_part(package, name, readers::kMaxPartBytes, none);
    }
  } catch (const Failure& f) {
    // The reader's text names the partial file; the target is named below.
    const std::string prefix = "Cannot read workbook " + base::utf8_of(file) + ": ";
    const std::string_view what = f.what();
    fault = what.starts_with(prefix) ? std::string(what.substr(prefix.size())) : std::string(what);
  }
  if (!fault.empty())
    throw_file_failure(target, "a write of its data failed, and the file as written is damaged: " + fault);
}

}  // namespace

std::string sheet_name_within_limit(std::string_view name) {
  size_t units = 0;
  for (size_t i = 0; i < name.size();) {
    const size_t at = i;
    const int32_t c = base::next_code_point(name, i);
    units += c > 0xFFFF ? 2 : 1;
    if (units > kMaxSheetNameChars) return std::string(name.substr(0, at));
  }
  return std::string(name);
}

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
  // The library's temporary files, beside the partial file. It opens them
  // with the narrow C calls (the ANSI code page on Windows), and the
  // workbook itself by a UTF-8 name.
  const TempFolder workspace(path);
  std::string tmpdir = narrow_folder_name(workspace.path(), path);
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = tmpdir.data();
  const std::string filename = base::utf8_of(temp.path());
  Workbook wb(filename, options);
  if (!wb.get()) throw_file_failure(path, "the workbook cannot be created");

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
    lxw_worksheet* ws = wb.add(s.name);
    if (!ws) throw_file_failure(path, "the sheet " + s.name + " cannot be added: " + base::last_system_error_text());
    worksheets.push_back(ws);
  }
  worksheet_activate(worksheets.front());
  size_t done = 0;
  std::vector<WrittenSheet> written;
  for (size_t i = 0; i < sheets.size(); ++i) {
    SheetWriter writer(worksheets[i], sheets[i].name, path, header, datetime, date);
    writer.write(*sheets[i].table, rownumbers, progress, done);
    written.push_back({writer.rows(), writer.cells()});
    if (writer.cells() == 0) Workbook::close_unused_row_file(worksheets[i]);
    done += sheets[i].table->row_count();
  }
  errno = 0;
  const lxw_error err = wb.close();
  if (err != LXW_NO_ERROR) throw_file_failure(path, close_failure_text(err, errno));
  check_written_file(temp.path(), path, written);
  temp.replace_target();
}

}  // namespace quarrow::writers
