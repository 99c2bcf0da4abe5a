/*
 * Turns a stream of sheet cells into typed table columns. add() takes row 1 as names and later
 * rows as records, filling gaps with missing cells and noting per column what its texts could be
 * read as. finish() must come last: it pads the columns to equal length, converts those whose
 * texts all read as numbers or yes/no values, and gives up the builders. Columns are created once
 * the header is complete, and again whenever a later row reaches further right.
 */
#include "readers/workbook_table.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include "table/cell_text.h"
#include "table/column_builder.h"

namespace quarrow::readers {
namespace {

// Compared exactly, letter case and spaces included: "NA" is missing, while "na" and " NA" stay
// texts.
constexpr std::array<std::string_view, 19> kMissingMarkers{
    "",     "#N/A", "#N/A N/A", "#NA", "-1.#IND", "-1.#QNAN", "-NaN", "-nan", "1.#IND", "1.#QNAN",
    "<NA>", "N/A",  "NA",       "NULL", "NaN",    "None",     "n/a",  "nan",  "null",
};
constexpr std::array<std::string_view, 3> kTrueTexts{"True", "TRUE", "true"};
constexpr std::array<std::string_view, 3> kFalseTexts{"False", "FALSE", "false"};

// A cell's word in the table, and the length its text takes beside it.
constexpr uint64_t kCellBytes = 8;
constexpr uint64_t kTextOverhead = 4;

template <size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The bound lies just under 2^63 (about 9.223e18), so the cast to int64_t that callers make cannot
// overflow. NaN fails the first test and infinity the second.
bool whole(double v) { return std::floor(v) == v && std::fabs(v) < 9.2e18; }

// A text that reads as a number: optional sign, digits with an optional
// point, optional exponent. Whole texts without point or exponent that fit
// 64 bits become whole numbers.
struct ParsedNumber {
  bool ok = false;
  bool integer = false;
  int64_t i = 0;
  double d = 0;
};

// The grammar is checked by hand first because from_chars alone would also take "inf" and "nan".
// "12" gives the integer 12, "1e3" the floating 1000; ".", "1e" and " 5" are no numbers.
ParsedNumber parse_number(std::string_view s) {
  ParsedNumber out;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  bool plain = true;
  if (i < s.size() && s[i] == '.') {
    plain = false;
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) ++digits;
  }
  if (digits == 0) return out;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    plain = false;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const size_t exp_start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == exp_start) return out;
  }
  if (i != s.size()) return out;
  std::string_view body = s;
  // from_chars accepts a leading minus but no plus.
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  if (plain) {
    // Digits too many for 64 bits fail here and fall through to the floating parse:
    // "99999999999999999999" becomes 1e20.
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), out.i);
    if (ec == std::errc() && p == body.data() + body.size()) {
      out.ok = out.integer = true;
      return out;
    }
  }
  auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), out.d);
  out.ok = (ec == std::errc() || ec == std::errc::result_out_of_range) && p == body.data() + body.size();
  return out;
}

// Missing-value markers are not looked for here, so a header "NA" is the name "NA". An error
// leaves the name empty, and add_columns then treats it as blank.
std::string header_name(const SheetCell& cell) {
  std::string name;
  switch (cell.type) {
    case CellValue::text: name = cell.text; break;
    case CellValue::number:
      if (whole(cell.number)) table::append_integer(name, static_cast<int64_t>(cell.number));
      else table::append_floating(name, cell.number);
      break;
    case CellValue::boolean: name = cell.flag ? "True" : "False"; break;
    case CellValue::datetime: table::append_datetime(name, cell.datetime, 0); break;
    case CellValue::error: break;
  }
  return name;
}

// Does nothing when the column is already that long. Rows must therefore ascend with one cell per
// column in each, or the next append would land in the wrong record.
void pad(table::ColumnBuilder& cells, size_t rows) {
  while (cells.size() < rows) cells.append_missing();
}

}  // namespace

void SheetTable::add(const SheetCell& cell) {
  // Set for errors and markers too, so a last row holding just "#N/A" still counts as a record.
  last_row_ = cell.row;
  if (cell.row == 1) {
    if (header_.size() <= cell.col) header_.resize(cell.col + 1);
    header_[cell.col] = header_name(cell);
    return;
  }
  if (!header_done_) end_header();
  // With 3 columns so far, a cell at index 5 adds columns 3, 4 and 5, which get "Unnamed" names
  // because the header is emptied by then.
  if (columns_.size() <= cell.col) add_columns(cell.col + 1 - columns_.size());

  // Sheet row 2 is record 0. Row 1 has returned above, so the subtraction cannot wrap.
  const size_t record = cell.row - 2;
  const uint64_t text = cell.type == CellValue::text ? cell.text.size() + kTextOverhead : 0;
  // Blank cells count as well, since each column is padded to full length in the end. The last
  // cell added sees the final row and width, so the padding in finish() is covered by this check.
  // At 16,384 columns, 16,384 records make exactly 2 GiB and pass if there are no texts.
  const uint64_t cells = uint64_t{record + 1} * columns_.size();
  if (cells * kCellBytes + text_bytes_ + text > kMaxTableBytes)
    fail_workbook(path_, "the sheet needs more than " + std::to_string(kMaxTableBytes >> 20) + " MB as a table (" +
                             std::to_string(record + 1) + " rows, " + std::to_string(columns_.size()) + " columns, " +
                             std::to_string((text_bytes_ + text) >> 20) + " MB of texts)");

  Pending& column = columns_[cell.col];
  pad(column.cells, record);
  switch (cell.type) {
    case CellValue::error: column.cells.append_missing(); return;
    case CellValue::text: {
      // A marker leaves the column's flags alone, so "1", "NA", "2" still becomes a column of
      // numbers. Its length is not added to text_bytes_, as no text is stored.
      if (one_of(kMissingMarkers, cell.text)) {
        column.cells.append_missing();
        return;
      }
      column.any_value = column.any_text = true;
      // Once one text fails, the rest are no longer parsed; the flag never returns to true.
      if (column.texts_numeric && !parse_number(cell.text).ok) column.texts_numeric = false;
      const bool yes_no = one_of(kTrueTexts, cell.text) || one_of(kFalseTexts, cell.text);
      column.any_yes_no_text |= yes_no;
      column.all_yes_no &= yes_no;
      column.cells.append_text(cell.text);
      text_bytes_ += text;
      return;
    }
    case CellValue::number:
      column.any_value = true;
      column.all_yes_no = false;
      // A sheet stores numbers as doubles, so 3.0 is kept as the integer 3 and 3.5 as a floating
      // value.
      if (whole(cell.number)) column.cells.append_integer(static_cast<int64_t>(cell.number));
      else column.cells.append_floating(cell.number);
      return;
    case CellValue::boolean:
      column.any_value = true;
      // all_yes_no stays as it is: a yes/no cell fits such a column, but without a yes/no text
      // there is nothing to convert.
      column.cells.append_boolean(cell.flag);
      return;
    case CellValue::datetime:
      column.any_value = true;
      column.all_yes_no = false;
      column.cells.append_datetime(cell.datetime);
      return;
  }
}

void SheetTable::end_header() {
  header_done_ = true;
  // Must run before the header is emptied, since add_columns takes the names from it.
  add_columns(header_.size());
  header_ = {};
}

// A repeated name gets ".1", ".2", ... skipping names already taken; the
// names before it decide, so columns are named left to right as they come.
void SheetTable::add_columns(size_t count) {
  for (size_t k = 0; k < count; ++k) {
    const size_t position = columns_.size();
    std::string name = position < header_.size() ? header_[position] : std::string();
    if (name.empty()) name = "Unnamed: " + std::to_string(position);
    size_t seen = name_counts_[name];
    // For the names "a", "a", "a.1": the second "a" finds a count of 1 and becomes "a.1"; the
    // third name then finds "a.1" taken and becomes "a.1.1". Each name passed over has its count
    // raised, so its next repeat tries a higher suffix.
    while (seen > 0) {
      name_counts_[name] = seen + 1;
      name += "." + std::to_string(seen);
      seen = name_counts_[name];
    }
    name_counts_[name] = seen + 1;
    columns_.push_back(Pending{table::ColumnBuilder(std::move(name), budget_)});
  }
}

table::Column SheetTable::finish_column(Pending& column, size_t rows) {
  pad(column.cells, rows);
  const bool numeric_texts = column.any_text && column.texts_numeric;
  // Cannot hold together with numeric_texts, as no True/False text parses as a number. Columns
  // with only yes/no cells need no rebuild and return just below.
  const bool yes_no_texts = column.any_value && column.all_yes_no && column.any_yes_no_text;
  if (!numeric_texts && !yes_no_texts) return std::move(column.cells).finish();

  // The texts change kind: the column is built again from its cells.
  const table::Column raw = std::move(column.cells).finish();
  table::ColumnBuilder out(raw.name(), budget_);
  out.reserve(rows);
  table::ColumnReader cells(raw);
  for (size_t r = 0; r < rows; ++r) {
    const table::Cell c = cells.at(r);
    // Numbers, dates, yes/no cells and missing cells pass through unchanged; only texts are
    // converted.
    if (c.type != table::CellType::text) {
      out.append(c);
    } else if (numeric_texts) {
      // add() has already parsed every text of this column with success, so the result needs no
      // check of `ok`.
      const ParsedNumber n = parse_number(c.text);
      if (n.integer) out.append_integer(n.i);
      else out.append_floating(n.d);
    } else {
      // Every text here is one of the True or False spellings, so whatever is not True is False.
      out.append_boolean(one_of(kTrueTexts, c.text));
    }
  }
  return std::move(out).finish();
}

table::ResultTable SheetTable::finish() && {
  // No cell arrived at all. A sheet with only row 1 goes on instead and gives named columns with
  // zero records.
  if (last_row_ == 0) return table::ResultTable({}, {});
  if (!header_done_) end_header();
  const size_t rows = last_row_ - 1;
  std::vector<table::Column> columns;
  columns.reserve(columns_.size());
  // Columns are finished one at a time, so a rebuild holds two forms of one column, not of the
  // whole table.
  for (Pending& column : columns_) columns.push_back(finish_column(column, rows));
  std::vector<Pending>().swap(columns_);
  return table::ResultTable(std::move(columns), table::sequential_rownumbers(rows));
}

}  // namespace quarrow::readers
