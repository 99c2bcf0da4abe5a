/*
 * Streams the XML of a workbook's sheets and shared strings and hands out typed cells one at a
 * time, so that a large sheet is not held in memory. The shared strings and date styles are read
 * first, because a cell may hold only an index into them. SheetHandler tracks its place by element
 * depth, gathers the attributes and text of a cell between its start and end events, and decides
 * the type in end_cell(). ItemText assembles rich text for both handlers. Rows and columns must
 * come in rising order; a breach fails the read.
 */
#include "readers/workbook_cells.h"

#include <charconv>
#include <cmath>
#include <map>
#include <optional>

#include "base/utf8.h"
#include "readers/workbook_xml_stream.h"
#include "table/result_table.h"

namespace quarrow::readers {
namespace {

constexpr size_t kStringBlock = size_t{1} << 20;

// Keeps error messages short when a malformed value is long.
std::string cut(std::string_view s) { return std::string(s.substr(0, 40)); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Worksheet texts write characters XML cannot carry (a CR among them) as
// _xHHHH_; this turns them back.
void append_unescaped(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const size_t at = s.find("_x", i);
    // An escape takes seven characters from its underscore; with fewer left, none can follow and
    // the rest is copied as it stands.
    if (at == std::string_view::npos || at + 7 > s.size()) break;
    uint32_t cp = 0;
    bool ok = s[at + 6] == '_';
    for (size_t k = at + 2; ok && k < at + 6; ++k) {
      const int h = hex_value(s[k]);
      ok = h >= 0;
      // Four hex digits build the code point: "_x000D_" gives 0x0D, a carriage return.
      cp = cp << 4 | static_cast<uint32_t>(h < 0 ? 0 : h);
    }
    out.append(s.substr(i, at - i));
    if (ok) {
      base::append_utf8(out, cp);
      i = at + 7;
    } else {
      // Only the two characters "_x" are passed over, so an escape right behind them is still
      // found: "_x_x000D_" becomes "_x" and a carriage return.
      out += "_x";
      i = at + 2;
    }
  }
  out.append(s.substr(i));
}

// The text of one string item (<si> of the shared strings, <is> of a cell)
// as its events arrive: its <t>, or the <t> of each run <r>; phonetic runs
// and run properties left out.
class ItemText {
 public:
  ItemText(const WorkbookPackage& package, const std::string& part) : package_(package), part_(part) {}

  // Called before each item, since one ItemText serves them all; raw_ is cleared by the next <t>
  // instead.
  void begin() {
    text_.clear();
    blocked_ = 0;
    t_depth_ = 0;
  }
  // An element other than <t> or <r> blocks everything inside it until end() comes back to its
  // depth, so a <t> within a phonetic run adds nothing.
  void start(std::string_view name, int depth) {
    if (blocked_ != 0 || t_depth_ != 0) return;
    if (name == "t") {
      t_depth_ = depth;
      raw_.clear();
    } else if (name != "r") {
      blocked_ = depth;
    }
  }
  void end(int depth) {
    if (depth == blocked_) {
      blocked_ = 0;
    } else if (depth == t_depth_) {
      // Unescaped only once the <t> is complete, because the parser may deliver an escape split
      // over two chars() calls. Each <t> is added to text_, so the runs join in order.
      append_unescaped(text_, raw_);
      t_depth_ = 0;
    }
  }
  void chars(std::string_view s) {
    if (t_depth_ == 0 || blocked_ != 0) return;
    // Checked before the append, and over all runs of the item together, so that many small pieces
    // cannot pass the limit.
    if (text_.size() + raw_.size() + s.size() > kMaxTextBytes)
      package_.fail(part_ + " holds a text longer than " + std::to_string(kMaxTextBytes >> 20) + " MB");
    raw_.append(s);
  }
  const std::string& text() const { return text_; }

 private:
  const WorkbookPackage& package_;
  const std::string& part_;
  std::string text_;
  std::string raw_;  // of the open <t>
  int blocked_ = 0;  // depth of an open element whose texts are left out
  int t_depth_ = 0;  // depth of the open <t>
};

// Adds one entry for each <si> directly under <sst>, empty ones included, because cells refer to
// strings by their position.
class SharedStringsHandler final : public XmlHandler {
 public:
  SharedStringsHandler(const WorkbookPackage& package, const std::string& part, SharedStrings& out)
      : package_(package), item_(package, part), out_(out) {}

  void start(std::string_view name, const XmlAttributes&, int depth) override {
    if (depth == 1) {
      in_table_ = name == "sst";
    } else if (depth == 2) {
      in_item_ = in_table_ && name == "si";
      if (in_item_) item_.begin();
    } else if (in_item_) {
      item_.start(name, depth);
    }
  }
  void end(std::string_view, int depth) override {
    if (!in_item_) return;
    // Ends below the item belong to its inner elements; only the end of the <si> itself, at depth
    // 2, stores the text.
    if (depth > 2) {
      item_.end(depth);
      return;
    }
    in_item_ = false;
    if (out_.size() >= kMaxSharedStrings)
      package_.fail("the shared-string table holds more than " + std::to_string(kMaxSharedStrings) + " entries");
    // Sums the text of all entries, so the table is bounded in bytes as well as in entries.
    bytes_ += item_.text().size();
    if (bytes_ > kMaxSharedBytes) package_.fail("the shared-string table is too large");
    out_.add(item_.text());
  }
  void text(std::string_view chars) override {
    if (in_item_) item_.chars(chars);
  }

 private:
  const WorkbookPackage& package_;
  ItemText item_;
  SharedStrings& out_;
  bool in_table_ = false;
  bool in_item_ = false;
  uint64_t bytes_ = 0;
};

bool builtin_date_format(int id) { return (id >= 14 && id <= 22) || (id >= 45 && id <= 47); }

// A format code shows a date or time when it has y, m, d, h or s outside
// quoted texts, bracketed sections and escaped characters.
bool date_format_code(std::string_view code) {
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const size_t end = code.find('"', i + 1);
      // An unclosed quote or bracket hides the rest of the code, so nothing after it can count as
      // a date letter.
      if (end == std::string_view::npos) return false;
      i = end;
    } else if (c == '[') {
      const size_t end = code.find(']', i + 1);
      if (end == std::string_view::npos) return false;
      i = end;
    } else if (c == '\\' || c == '_' || c == '*') {
      // The character after these three is a literal, padding or fill, not a date letter.
      ++i;
    } else {
      // Setting bit 0x20 lowers an ASCII letter, so "YYYY" and "yyyy" are treated alike. "0.00"
      // finds none of the letters, and "[h]:mm" is a date by its m.
      const char l = static_cast<char>(c | 0x20);
      if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's') return true;
    }
  }
  return false;
}

// A serial day number as a date-and-time, to the nearest millisecond (the
// precision the stored numbers carry).
std::optional<table::DateTime> serial_to_datetime(double serial, bool date1904) {
  // Without a result the caller keeps the plain number. The upper bound also keeps the
  // milliseconds well within what a double holds exactly and an int64_t can take.
  if (!std::isfinite(serial) || serial < 0 || serial > 3'000'000) return std::nullopt;
  // 1900 system: serials 1..59 lie before the phantom 1900-02-29; below 1 is a time of day on 1899-12-30.
  const table::CivilDate base = date1904                       ? table::CivilDate{1904, 1, 1}
                                : serial >= 1 && serial < 60 ? table::CivilDate{1899, 12, 31}
                                                             : table::CivilDate{1899, 12, 30};
  // Serial 1 counts from 1899-12-31 and gives 1900-01-01; serial 61 counts from 1899-12-30 and
  // gives 1900-03-01. Rounding the whole product carries a time just short of midnight into the
  // next day.
  const double millis = std::round(serial * 86'400'000.0) +
                        static_cast<double>(table::date_from_civil(base).days) * 86'400'000.0;
  const auto whole = static_cast<int64_t>(millis);
  constexpr int64_t kMillisPerDay = 86'400'000;
  int64_t days = whole / kMillisPerDay, rest = whole % kMillisPerDay;
  // Division truncates toward zero, so a moment before day 0 leaves a negative rest: -1 ms becomes
  // day -1 with 86,399,999 ms.
  if (rest < 0) rest += kMillisPerDay, --days;
  return table::DateTime(table::Date{static_cast<int32_t>(days)}, table::TimeOfDay{rest * 1'000'000});
}

// ISO 8601 text of a "d" cell: YYYY-MM-DD[THH:MM:SS[.fff...]].
std::optional<table::DateTime> parse_iso(std::string_view s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  int64_t frac = 0;
  auto num = [&](size_t pos, size_t len, int& out) {
    if (pos + len > s.size()) return false;
    auto [p, ec] = std::from_chars(s.data() + pos, s.data() + pos + len, out);
    // All len characters must be digits of the number; "1x" stops early and is refused.
    return ec == std::errc() && p == s.data() + pos + len;
  };
  // The tests run left to right, and the length is checked before the separators are indexed.
  if (!num(0, 4, y) || s.size() < 10 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d)) return std::nullopt;
  if (!table::is_calendar_date(y, mo, d) || y < 1) return std::nullopt;
  if (s.size() > 10) {
    if (s[10] != 'T' || !num(11, 2, h) || s.size() < 19 || s[13] != ':' || !num(14, 2, mi) || s[16] != ':' ||
        !num(17, 2, se))
      return std::nullopt;
    if (!table::is_time_of_day(h, mi, se, 0)) return std::nullopt;
    size_t i = 19;
    if (i < s.size() && s[i] == '.') {
      int digits = 0;
      // Digits beyond the ninth are read but dropped, not rounded. The loop below pads to
      // nanoseconds: ".5" becomes 500,000,000.
      for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        if (digits < 9) frac = frac * 10 + (s[i] - '0'), ++digits;
      for (; digits < 9; ++digits) frac *= 10;
    }
    // Only a "Z" may follow. A text with an offset such as "+01:00" gives no date, and end_cell()
    // then keeps it as text.
    if (i < s.size() && s.substr(i) != "Z") return std::nullopt;
  }
  return table::make_datetime(table::date_from_civil({y, mo, d}), table::time_from_civil({h, mi, se, frac}));
}

template <typename T>
bool parse_whole(std::string_view s, T& out) {
  // from_chars takes no leading space or plus sign and reports overflow, so the whole text must be
  // one number that fits T. After "12x" the result is false although out holds 12.
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

// "B12" -> column 1, row 12; false when malformed or beyond a worksheet.
bool parse_ref(std::string_view ref, uint32_t& col, uint32_t& row) {
  size_t i = 0;
  uint32_t c = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && i < 4) c = c * 26 + static_cast<uint32_t>(ref[i++] - 'A' + 1);
  // Letters count in base 26 with A as 1: "AB" is 1 * 26 + 2 = 28, so column 27 from zero. Reading
  // at most four letters keeps c from overflowing; lower case is refused.
  if (i == 0 || c > kMaxSheetColumns) return false;
  uint32_t r = 0;
  if (!parse_whole(ref.substr(i), r) || r == 0 || r > kMaxSheetRows) return false;
  // The column counts from 0 but the row from 1, and both are written only once the whole
  // reference is valid.
  col = c - 1;
  row = r;
  return true;
}

// The sheet part: <worksheet><sheetData><row><c><v>|<is>, by depth 1 to 5.
class SheetHandler final : public XmlHandler {
 public:
  SheetHandler(const WorkbookPackage& package, const std::string& part, const CellStyles& styles,
               const std::function<void(const SheetCell&)>& sink)
      : package_(package), part_(part), styles_(styles), sink_(sink), item_(package, part) {}

  void start(std::string_view name, const XmlAttributes& attributes, int depth) override {
    // While an <is> is open, events go to item_ whatever their depth, since rich text nests deeper
    // than the cases below.
    if (in_inline_) {
      item_.start(name, depth);
      return;
    }
    switch (depth) {
      case 1:
        if (name != "worksheet") package_.fail(part_ + " is not a worksheet");
        break;
      case 2:
        // Only the first <sheetData> is read; data_seen_ stays set after it ends.
        if (name == "sheetData" && !data_seen_) in_data_ = data_seen_ = true;
        break;
      case 3:
        if (in_data_ && name == "row") begin_row(attributes);
        break;
      case 4:
        if (in_row_ && name == "c") begin_cell(attributes);
        break;
      case 5:
        if (!in_cell_) break;
        // The first <v> of a cell counts, and a second is passed over; the same holds for <is>.
        if (name == "v" && !has_value_) {
          in_value_ = has_value_ = true;
        } else if (name == "is" && !has_inline_) {
          in_inline_ = has_inline_ = true;
          item_.begin();
        }
        break;
      default: break;
    }
  }

  void end(std::string_view, int depth) override {
    // Depth 5 is the end of the <is> itself and goes on to the switch, which closes it.
    if (in_inline_ && depth > 5) {
      item_.end(depth);
      return;
    }
    switch (depth) {
      case 2: in_data_ = false; break;
      case 3: in_row_ = false; break;
      case 4:
        // The cell is judged at its end, when its type, style and text are all known.
        if (in_cell_) end_cell();
        in_cell_ = false;
        break;
      case 5:
        in_value_ = false;
        in_inline_ = false;
        break;
      default: break;
    }
  }

  void text(std::string_view chars) override {
    if (in_value_) {
      // One value may arrive in several pieces, so the limit applies to their sum.
      if (value_.size() + chars.size() > kMaxTextBytes)
        package_.fail(part_ + " holds a text longer than " + std::to_string(kMaxTextBytes >> 20) + " MB");
      value_.append(chars);
    } else if (in_inline_) {
      item_.chars(chars);
    }
  }

 private:
  void begin_row(const XmlAttributes& attributes) {
    bool numbered = false;
    const std::string_view r = attributes.get("r", &numbered);
    if (numbered) {
      uint32_t n = 0;
      if (!parse_whole(r, n) || n == 0 || n > kMaxSheetRows) package_.fail("a row number is out of range: " + cut(r));
      // row_ starts at 0 and must rise, so a repeated row is refused as well as an earlier one.
      // Gaps are allowed.
      if (n <= row_)
        package_.fail("the rows are out of order: row " + std::to_string(n) + " after row " + std::to_string(row_));
      row_ = n;
    } else {
      if (row_ >= kMaxSheetRows) package_.fail("the sheet has more rows than a worksheet holds");
      // A row without a number follows the last one: after row 7 it is row 8.
      ++row_;
    }
    next_col_ = 0;
    in_row_ = true;
  }

  void begin_cell(const XmlAttributes& attributes) {
    // A cell without a reference stands right after the one before it: behind C5 next_col_ is 3,
    // which is column D.
    uint32_t col = next_col_;
    bool referenced = false;
    const std::string_view ref = attributes.get("r", &referenced);
    if (referenced) {
      uint32_t row = 0;
      if (!parse_ref(ref, col, row)) package_.fail("a cell reference is malformed: " + cut(ref));
      if (row != row_) package_.fail("the cell " + cut(ref) + " lies outside its row " + std::to_string(row_));
      // next_col_ is one past the last cell, so a repeated column is refused too.
      if (col < next_col_) package_.fail("the cells of row " + std::to_string(row_) + " are out of order at " + cut(ref));
    }
    if (col >= kMaxSheetColumns) package_.fail("a row has more cells than a worksheet holds");
    next_col_ = col + 1;
    col_ = col;
    type_ = attributes.get("t");  // attribute texts live only during this call
    // A missing or malformed style means style 0; the reset is needed because a failed parse may
    // have left a partial number in style_.
    if (!parse_whole(attributes.get("s"), style_)) style_ = 0;
    value_.clear();
    in_cell_ = true;
    has_value_ = has_inline_ = false;
  }

  void end_cell() {
    SheetCell cell;
    cell.row = row_;
    cell.col = col_;
    const std::string_view value = value_;
    if (type_ == "inlineStr") {
      cell.type = CellValue::text;
      // Tested first because item_ may still hold the text of an earlier cell. Without an <is> the
      // text stays empty and the cell is dropped below.
      if (has_inline_) cell.text = item_.text();
    } else if (type_ == "s") {
      if (!has_value_) return;
      size_t index = 0;
      // The index comes from the file, so it is checked against the table before it is used.
      if (!parse_whole(value, index) || index >= styles_.shared.size())
        package_.fail("a cell refers to a shared string that does not exist");
      cell.type = CellValue::text;
      cell.text = styles_.shared[index];
    } else if (type_ == "str") {
      if (!has_value_) return;
      cell.type = CellValue::text;
      cell.text = value;
    } else if (type_ == "b") {
      if (!has_value_) return;
      cell.type = CellValue::boolean;
      cell.flag = value != "0";
    } else if (type_ == "e") {
      // Passed on even without a <v>, and the error's own text is not kept.
      cell.type = CellValue::error;
    } else if (type_ == "d") {
      if (!has_value_) return;
      if (const auto dt = parse_iso(value)) {
        cell.type = CellValue::datetime;
        cell.datetime = *dt;
      } else {
        cell.type = CellValue::text;
        cell.text = value;
      }
    } else {
      // Numbers come here, as does a cell without a type or with an unlisted one. A cell that
      // carries only a style has no value and is not reported.
      if (!has_value_ || value.empty()) return;
      double number = 0;
      const char* end = value.data() + value.size();
      const auto [p, ec] = std::from_chars(value.data(), end, number);
      // Text left over after the number fails the whole read instead of yielding a shortened
      // value.
      if (ec != std::errc() || p != end) package_.fail("a cell holds an unreadable number: " + cut(value));
      cell.type = CellValue::number;
      cell.number = number;
      // A style beyond the list leaves the cell a number, and so does a serial that
      // serial_to_datetime() refuses.
      if (style_ < styles_.dated.size() && styles_.dated[style_]) {
        if (const auto dt = serial_to_datetime(number, styles_.date1904)) {
          cell.type = CellValue::datetime;
          cell.datetime = *dt;
        }
      }
    }
    // An empty text is treated like a cell that is not there, so the sink gets no call for it.
    if (cell.type == CellValue::text && cell.text.empty()) return;
    sink_(cell);
  }

  const WorkbookPackage& package_;
  const std::string& part_;
  const CellStyles& styles_;
  const std::function<void(const SheetCell&)>& sink_;
  ItemText item_;  // of the open <is>
  bool data_seen_ = false, in_data_ = false, in_row_ = false, in_cell_ = false;
  bool in_value_ = false, has_value_ = false, in_inline_ = false, has_inline_ = false;
  uint32_t row_ = 0;       // of the open or last row
  uint32_t next_col_ = 0;  // the least column the next cell of the row may have
  uint32_t col_ = 0;       // of the open cell
  std::string type_;       // its t attribute
  size_t style_ = 0;       // its s attribute
  std::string value_;      // its <v>
};

}  // namespace

void SharedStrings::add(std::string_view text) {
  // A new block is begun when the text does not fit in what was reserved, so a block never
  // reallocates and its stored characters stay in place. A text larger than kStringBlock gets a
  // block reserved at its own size.
  if (blocks_.empty() || blocks_.back().size() + text.size() > std::max(blocks_.back().capacity(), kStringBlock)) {
    blocks_.emplace_back().reserve(std::max(kStringBlock, text.size()));
  }
  std::string& block = blocks_.back();
  // The entry holds block number, offset and length. It is made before the append, while the
  // block's size is still the offset where the text will start.
  entries_.push_back({static_cast<uint32_t>(blocks_.size() - 1), static_cast<uint32_t>(block.size()),
                      static_cast<uint32_t>(text.size())});
  block.append(text);
}

SharedStrings read_shared_strings(const WorkbookPackage& package, const std::string& part) {
  SharedStrings strings;
  SharedStringsHandler handler(package, part, strings);
  // The result is not tested, as a workbook may do without shared strings: the table is then
  // empty, and a cell that refers to it fails in end_cell().
  stream_xml_part(package, part, kMaxPartBytes, handler);
  return strings;
}

std::vector<bool> read_date_styles(const WorkbookPackage& package, const std::string& part) {
  std::vector<bool> dated;
  const auto styles = parse_xml_part(package, part, false);
  // Without a styles part the list is empty, and numeric cells stay numbers.
  if (!styles) return dated;
  const pugi::xml_node root = child(styles->doc, "styleSheet");
  std::map<int, bool> custom;
  for_each_child(child(root, "numFmts"), "numFmt", [&](const pugi::xml_node& f) {
    // Gathered before the cell formats below, which look their ids up here. A repeated id keeps
    // its last code.
    custom[attribute(f, "numFmtId").as_int(-1)] = date_format_code(attribute(f, "formatCode").value());
  });
  for_each_child(child(root, "cellXfs"), "xf", [&](const pugi::xml_node& xf) {
    const int id = attribute(xf, "numFmtId").as_int(0);
    const auto it = custom.find(id);
    // Pushed for every xf, dated or not, because a cell's s attribute is a position in this list.
    // A format defined in the file wins over the built-in meaning of its id.
    dated.push_back(it != custom.end() ? it->second : builtin_date_format(id));
  });
  return dated;
}

void read_sheet_cells(const WorkbookPackage& package, const std::string& part, const CellStyles& styles,
                      const std::function<void(const SheetCell&)>& cell) {
  SheetHandler handler(package, part, styles, cell);
  // A sheet must be there, unlike the shared strings or styles. Cells reach the callback while the
  // part is parsed, so some may have been delivered before a later fault throws.
  if (!stream_xml_part(package, part, kMaxSheetPartBytes, handler)) package.fail("the part " + part + " is missing");
}

}  // namespace quarrow::readers
