#pragma once
// How the ODBC reader fetches a column's values and turns each into a cell:
// the fetch of each kind of column (its C type and size), the indicator value
// that no driver writes, and the converter. For odbc_reader.cpp; the
// converter is inline, as it runs once a cell.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/utf8.h"
#include "readers/odbc.h"
#include "table/column_builder.h"
#include "table/result_table.h"

namespace quarrow::readers::odbc_cells {

// SQL Server's time type with fractions, and its C structure.
constexpr SQLSMALLINT kSqlSsTime2 = -154;
constexpr SQLSMALLINT kSqlCSsTime2 = 0x4000;
struct SsTime2 {
  SQLUSMALLINT hour;
  SQLUSMALLINT minute;
  SQLUSMALLINT second;
  SQLUINTEGER fraction;  // nanoseconds
};

// How a column's values are fetched and what cell each becomes.
enum class Fetch { text, narrow_text, eight_bit_text, integer, unsigned_integer, floating, decimal, boolean, date, time, time2, timestamp, bytes };

struct FetchType {
  Fetch fetch;
  SQLSMALLINT c_type;
  SQLLEN fixed_bytes;  // 0: variable length
};

inline constexpr FetchType kFetchTypes[] = {
    {Fetch::text, SQL_C_WCHAR, 0},
    // Text from a driver that refuses wide characters: UTF-8 as long as the
    // column's texts are; a column where one was not, in the 8-bit code page.
    {Fetch::narrow_text, SQL_C_CHAR, 0},
    {Fetch::eight_bit_text, SQL_C_CHAR, 0},
    {Fetch::integer, SQL_C_SBIGINT, sizeof(SQLBIGINT)},
    {Fetch::unsigned_integer, SQL_C_UBIGINT, sizeof(SQLUBIGINT)},
    {Fetch::floating, SQL_C_DOUBLE, sizeof(SQLDOUBLE)},
    {Fetch::decimal, SQL_C_CHAR, 0},
    {Fetch::boolean, SQL_C_BIT, sizeof(SQLCHAR)},
    {Fetch::date, SQL_C_TYPE_DATE, sizeof(SQL_DATE_STRUCT)},
    // As text: SQL_C_TYPE_TIME has no fraction of a second.
    {Fetch::time, SQL_C_CHAR, 0},
    {Fetch::time2, kSqlCSsTime2, sizeof(SsTime2)},
    {Fetch::timestamp, SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT)},
    {Fetch::bytes, SQL_C_BINARY, 0},
};
static_assert(std::size(kFetchTypes) == static_cast<size_t>(Fetch::bytes) + 1);

inline const FetchType& fetch_type(Fetch f) { return kFetchTypes[static_cast<size_t>(f)]; }

// Every length indicator holds this before a fetch: no driver writes it for
// data, so an indicator still holding it was left alone by the driver, and
// its value is present (some drivers write no length for fixed-size values).
constexpr SQLLEN kUnwritten = std::numeric_limits<SQLLEN>::min();

// The length of a fetched value whose indicator the driver left alone: the
// fixed size, a text's length up to its terminator, or SQL_NO_TOTAL where the
// length cannot be known (no terminator in the buffer, bytes), which makes
// the caller read the value again piecewise.
SQLLEN unwritten_length(Fetch fetch, SQLSMALLINT c_type, const char* value, SQLLEN buffer_bytes);

// The nearest double to a decimal text; nullopt when it is not a number.
std::optional<double> parse_decimal(std::string_view text);

// A time of day from its text "HH:MM:SS", with a fraction of up to nine
// digits (more are cut); nullopt for any other text.
std::optional<table::TimeOfDay> parse_time(std::string_view text);

// Appends one fetched value (at `value`, with its length indicator) to a column.
class CellConverter {
 public:
  void append(Fetch fetch, const char* value, SQLLEN indicator, table::ColumnBuilder& out) {
    if (indicator == SQL_NULL_DATA) {
      out.append_missing();
      return;
    }
    switch (fetch) {
      case Fetch::text:
        append_text(reinterpret_cast<const char16_t*>(value), static_cast<size_t>(indicator) / 2, out);
        return;
      case Fetch::narrow_text:
        append_narrow_text(std::string_view(value, static_cast<size_t>(indicator)), out);
        return;
      case Fetch::eight_bit_text:
        append_eight_bit_text(std::string_view(value, static_cast<size_t>(indicator)), out);
        return;
      case Fetch::integer:
        out.append_integer(load<SQLBIGINT>(value));
        return;
      case Fetch::unsigned_integer: {
        const SQLUBIGINT v = load<SQLUBIGINT>(value);
        if (v <= static_cast<SQLUBIGINT>(INT64_MAX))
          out.append_integer(static_cast<int64_t>(v));
        else
          out.append_floating(static_cast<double>(v));
        return;
      }
      case Fetch::floating:
        out.append_floating(load<SQLDOUBLE>(value));
        return;
      case Fetch::decimal: {
        const std::string_view text(value, static_cast<size_t>(indicator));
        if (const auto v = parse_decimal(text))
          out.append_floating(*v);
        else
          out.append_text(text);
        return;
      }
      case Fetch::boolean:
        out.append_boolean(load<SQLCHAR>(value) != 0);
        return;
      case Fetch::date: {
        const auto d = load<SQL_DATE_STRUCT>(value);
        if (!table::is_calendar_date(d.year, d.month, d.day)) {
          append_no_calendar_value(d.year, d.month, d.day, nullptr, out);
          return;
        }
        out.append_date(table::date_from_civil({d.year, d.month, d.day}));
        return;
      }
      case Fetch::time: {
        const std::string_view text(value, static_cast<size_t>(indicator));
        if (const auto t = parse_time(text))
          out.append_time(*t);
        else
          out.append_text(text);  // no time of day (a duration beyond a day, say): the driver's text
        return;
      }
      case Fetch::time2: {
        const auto t = load<SsTime2>(value);
        if (!table::is_time_of_day(t.hour, t.minute, t.second, static_cast<int64_t>(t.fraction))) {
          append_no_calendar_time(t, out);
          return;
        }
        out.append_time(table::time_from_civil({t.hour, t.minute, t.second, static_cast<int64_t>(t.fraction)}));
        return;
      }
      case Fetch::timestamp: {
        const auto ts = load<SQL_TIMESTAMP_STRUCT>(value);
        if (!table::is_calendar_date(ts.year, ts.month, ts.day) ||
            !table::is_time_of_day(ts.hour, ts.minute, ts.second, static_cast<int64_t>(ts.fraction))) {
          append_no_calendar_value(ts.year, ts.month, ts.day, &ts, out);
          return;
        }
        out.append_datetime(table::make_datetime(table::date_from_civil({ts.year, ts.month, ts.day}),
                                          table::time_from_civil({ts.hour, ts.minute, ts.second,
                                                           static_cast<int64_t>(ts.fraction)})));
        return;
      }
      case Fetch::bytes:
        out.append_bytes(std::string_view(value, static_cast<size_t>(indicator)));
        return;
    }
  }

  void append_text(const char16_t* units, size_t count, table::ColumnBuilder& out) {
    utf8_.clear();
    base::append_utf8_of_utf16(units, count, utf8_);
    out.append_text(utf8_);
  }

  // 8-bit text presumed UTF-8, kept as its bytes; one that is not valid
  // UTF-8 is noted (take_not_utf8), and the reader then reads its whole
  // column again from those bytes (recode_eight_bit), so that a column is
  // decoded one way, never value by value.
  void append_narrow_text(std::string_view bytes, table::ColumnBuilder& out) {
    if (!not_utf8_ && !base::is_valid_utf8(bytes)) not_utf8_ = true;
    out.append_text(bytes);
  }
  // 8-bit text in the system's 8-bit code page.
  void append_eight_bit_text(std::string_view bytes, table::ColumnBuilder& out);
  // Whether a text since the last call was not valid UTF-8.
  bool take_not_utf8() { return std::exchange(not_utf8_, false); }

  // The first value since the last call whose fields were no calendar value
  // (month 0, day 0, 31 February, hour 24), as the text it was kept as; empty
  // when there was none. The reader asks after each column's cells.
  std::string take_no_calendar_value() { return std::exchange(no_calendar_value_, {}); }

 private:
  template <typename T>
  static T load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  // A date or timestamp whose fields name no day or time, kept as the text
  // of its fields as given, YYYY-MM-DD[ HH:MM:SS[.ffffff|.fffffffff]]: it is
  // never turned into another, real value.
  void append_no_calendar_value(int year, unsigned month, unsigned day, const SQL_TIMESTAMP_STRUCT* ts,
                                table::ColumnBuilder& out);
  void append_no_calendar_time(const SsTime2& t, table::ColumnBuilder& out);
  void kept_as_text(table::ColumnBuilder& out);

  std::string utf8_;
  std::string no_calendar_value_;
  bool not_utf8_ = false;
};

// The column of a read's narrow texts with each text decoded in the
// system's 8-bit code page, other cells as they are.
table::Column recode_eight_bit(const table::Column& column, table::MemoryBudget* budget);

}  // namespace quarrow::readers::odbc_cells
