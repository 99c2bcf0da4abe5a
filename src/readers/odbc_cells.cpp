/*
 * Works out what an ODBC value means where copying it is not enough: its length when the driver
 * wrote none, numbers and times held as text, 8-bit text and impossible dates. The parsers return
 * nullopt for text they cannot take whole, and the converter's append then keeps the driver's
 * text. Impossible dates and times are spelled out in utf8_ and passed to kept_as_text, which
 * remembers the first for the reader's note. Recoding runs on a finished column, from the bytes
 * its narrow texts kept.
 */
#include "readers/odbc_cells.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/platform.h"


namespace quarrow::readers::odbc_cells {

SQLLEN unwritten_length(Fetch fetch, SQLSMALLINT c_type, const char* value, SQLLEN buffer_bytes) {
  if (fetch_type(fetch).fixed_bytes != 0) return fetch_type(fetch).fixed_bytes;
  const auto bytes = static_cast<size_t>(std::max<SQLLEN>(buffer_bytes, 0));
  if (c_type == SQL_C_WCHAR) {
    // Steps by whole units, so the adjoining zeros of 41 00 00 01 are not taken for a terminator.
    // The result counts bytes, not characters.
    for (size_t i = 0; i + 1 < bytes; i += sizeof(SQLWCHAR))
      if (value[i] == 0 && value[i + 1] == 0) return static_cast<SQLLEN>(i);
  } else if (c_type == SQL_C_CHAR) {
    if (const void* end = std::memchr(value, 0, bytes)) return static_cast<const char*>(end) - value;
  }
  return SQL_NO_TOTAL;
}

std::optional<double> parse_decimal(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // std::from_chars accepts a leading minus but no plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must use up the text: "12,5" stops at the comma and gives nullopt, not 12.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<table::TimeOfDay> parse_time(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  const auto digits = [&](size_t at, size_t count) {
    int v = 0;
    for (size_t i = at; i < at + count; ++i) {
      // The -1 for a missing or non-digit character fails the range checks below.
      if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  // The size test comes first, as it makes the fixed indexes valid.
  if (text.size() < 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  const int hour = digits(0, 2), minute = digits(3, 2), second = digits(6, 2);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
  int64_t nanos = 0;
  if (text.size() > 8) {
    if (text[8] != '.' || text.size() == 9) return std::nullopt;
    // The first fraction digit counts 100,000,000 ns, so ".5" gives 500,000,000. From the tenth
    // digit on scale is 0: digits are still checked but add nothing.
    int64_t scale = 100'000'000;
    for (size_t i = 9; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      nanos += (text[i] - '0') * scale;
      scale /= 10;
    }
  }
  return table::time_from_civil({hour, minute, second, nanos});
}

void CellConverter::append_eight_bit_text(std::string_view bytes, table::ColumnBuilder& out) {
  utf8_.clear();
  base::append_utf8_of_ansi_code_page(bytes, utf8_);
  out.append_text(utf8_);
}

table::Column recode_eight_bit(const table::Column& column, table::MemoryBudget* budget) {
  table::ColumnBuilder again(column.name(), budget);
  again.reserve(column.size());
  std::string utf8;
  table::ColumnReader cells(column);
  for (size_t r = 0; r < column.size(); ++r) {
    const table::Cell cell = cells.at(r);
    // Missing values hold no bytes to decode and pass through, which keeps the rows aligned.
    if (cell.type != table::CellType::text) {
      again.append(cell);
      continue;
    }
    utf8.clear();
    base::append_utf8_of_ansi_code_page(cell.text, utf8);
    again.append_text(utf8);
  }
  return std::move(again).finish();
}

namespace {

// The fraction digits of a kept text: none, six, or nine when needed.
void append_fraction(std::string& out, uint64_t fraction) {
  if (fraction == 0) return;
  // 500,000,000 gives ".500000" and 123,456,789 gives ".123456789". A fraction of a second or more
  // is printed whole, not cut.
  if (fraction > 999'999'999 || fraction % 1'000 != 0)
    out += fmt::format(".{:09d}", fraction);
  else
    out += fmt::format(".{:06d}", fraction / 1'000);
}

}  // namespace

void CellConverter::append_no_calendar_value(int year, unsigned month, unsigned day, const SQL_TIMESTAMP_STRUCT* ts,
                                             table::ColumnBuilder& out) {
  utf8_ = fmt::format("{:04d}-{:02d}-{:02d}", year, month, day);
  // A null ts marks a plain date, which gets no time part.
  if (ts != nullptr) {
    utf8_ += fmt::format(" {:02d}:{:02d}:{:02d}", ts->hour, ts->minute, ts->second);
    append_fraction(utf8_, ts->fraction);
  }
  kept_as_text(out);
}

void CellConverter::append_no_calendar_time(const SsTime2& t, table::ColumnBuilder& out) {
  utf8_ = fmt::format("{:02d}:{:02d}:{:02d}", t.hour, t.minute, t.second);
  append_fraction(utf8_, t.fraction);
  kept_as_text(out);
}

void CellConverter::kept_as_text(table::ColumnBuilder& out) {
  // Later values do not replace the first until take_no_calendar_value empties it.
  if (no_calendar_value_.empty()) no_calendar_value_ = utf8_;
  out.append_text(utf8_);
}

}  // namespace quarrow::readers::odbc_cells
