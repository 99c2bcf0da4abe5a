#include "readers/odbc_reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "base/utf8.h"
#include "readers/odbc_reader_limits.h"
#include "table/column_builder.h"

namespace quarrow::readers {
namespace {

using readers::OdbcConnection;
using readers::OdbcStatement;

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
enum class Fetch { text, narrow_text, integer, unsigned_integer, floating, decimal, boolean, date, time, time2, timestamp, bytes };

struct FetchType {
  Fetch fetch;
  SQLSMALLINT c_type;
  SQLLEN fixed_bytes;  // 0: variable length
};

constexpr FetchType kFetchTypes[] = {
    {Fetch::text, SQL_C_WCHAR, 0},
    {Fetch::narrow_text, SQL_C_CHAR, 0},  // text from a driver that refuses wide characters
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

const FetchType& fetch_type(Fetch f) { return kFetchTypes[static_cast<size_t>(f)]; }

// Every length indicator holds this before a fetch: no driver writes it for
// data, so an indicator still holding it was left alone by the driver, and
// its value is present (some drivers write no length for fixed-size values).
constexpr SQLLEN kUnwritten = std::numeric_limits<SQLLEN>::min();


// Which fetch each SQL data type takes; types not listed are read as text.
struct SqlTypeRow {
  SQLSMALLINT sql_type;
  Fetch fetch;
  bool always_long;  // no useful length: read piecewise
};

constexpr SqlTypeRow kSqlTypes[] = {
    {SQL_CHAR, Fetch::text, false},          {SQL_VARCHAR, Fetch::text, false},
    {SQL_WCHAR, Fetch::text, false},         {SQL_WVARCHAR, Fetch::text, false},
    {SQL_LONGVARCHAR, Fetch::text, true},    {SQL_WLONGVARCHAR, Fetch::text, true},
    {SQL_TINYINT, Fetch::integer, false},    {SQL_SMALLINT, Fetch::integer, false},
    {SQL_INTEGER, Fetch::integer, false},    {SQL_BIGINT, Fetch::integer, false},
    {SQL_REAL, Fetch::floating, false},      {SQL_FLOAT, Fetch::floating, false},
    {SQL_DOUBLE, Fetch::floating, false},    {SQL_DECIMAL, Fetch::decimal, false},
    {SQL_NUMERIC, Fetch::decimal, false},    {SQL_BIT, Fetch::boolean, false},
    {SQL_TYPE_DATE, Fetch::date, false},     {SQL_DATE, Fetch::date, false},
    {SQL_TYPE_TIME, Fetch::time, false},     {SQL_TIME, Fetch::time, false},
    {kSqlSsTime2, Fetch::time2, false},      {SQL_TYPE_TIMESTAMP, Fetch::timestamp, false},
    {SQL_TIMESTAMP, Fetch::timestamp, false}, {SQL_BINARY, Fetch::bytes, false},
    {SQL_VARBINARY, Fetch::bytes, false},    {SQL_LONGVARBINARY, Fetch::bytes, true},
};

struct ColumnPlan {
  std::string name;
  Fetch fetch = Fetch::text;
  SQLSMALLINT c_type = SQL_C_WCHAR;
  SQLLEN element_bytes = 0;  // buffer bytes per row when bound
  bool is_long = false;      // too long or of unknown length to bind
  bool bound = false;        // bound to the block buffers; else read with SQLGetData
  std::vector<char> data;
  std::vector<SQLLEN> indicators;
};

// The length of a fetched value whose indicator the driver left alone: the
// fixed size, a text's length up to its terminator, or SQL_NO_TOTAL where the
// length cannot be known (no terminator in the buffer, bytes), which makes
// the caller read the value again piecewise.
SQLLEN unwritten_length(Fetch fetch, SQLSMALLINT c_type, const char* value, SQLLEN buffer_bytes) {
  if (fetch_type(fetch).fixed_bytes != 0) return fetch_type(fetch).fixed_bytes;
  const auto bytes = static_cast<size_t>(std::max<SQLLEN>(buffer_bytes, 0));
  if (c_type == SQL_C_WCHAR) {
    for (size_t i = 0; i + 1 < bytes; i += sizeof(SQLWCHAR))
      if (value[i] == 0 && value[i + 1] == 0) return static_cast<SQLLEN>(i);
  } else if (c_type == SQL_C_CHAR) {
    if (const void* end = std::memchr(value, 0, bytes)) return static_cast<const char*>(end) - value;
  }
  return SQL_NO_TOTAL;
}

std::string wide_name(const std::vector<SQLWCHAR>& buffer, SQLSMALLINT length) {
  std::string name;
  const size_t units = std::min(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)), buffer.size());
  base::append_utf8_of_utf16(reinterpret_cast<const char16_t*>(buffer.data()), units, name);
  return name;
}

ColumnPlan describe_column(const OdbcStatement& statement, SQLUSMALLINT number, const ReaderLimits& limits,
                           bool narrow_texts) {
  std::vector<SQLWCHAR> name(256);
  SQLSMALLINT name_length = 0, sql_type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  auto describe = [&] {
    statement.check(SQLDescribeColW(statement.get(), number, name.data(), static_cast<SQLSMALLINT>(name.size()),
                                    &name_length, &sql_type, &size, &digits, &nullable),
                    "SQLDescribeCol");
  };
  describe();
  if (static_cast<size_t>(name_length) >= name.size()) {
    name.resize(static_cast<size_t>(name_length) + 1);
    describe();
  }

  ColumnPlan plan;
  plan.name = wide_name(name, name_length);
  bool always_long = size == 0;
  for (const SqlTypeRow& row : kSqlTypes) {
    if (row.sql_type == sql_type) {
      plan.fetch = row.fetch;
      always_long = always_long || row.always_long;
      break;
    }
  }
  if (plan.fetch == Fetch::integer && sql_type == SQL_BIGINT) {
    SQLLEN is_unsigned = SQL_FALSE;
    if (SQL_SUCCEEDED(SQLColAttributeW(statement.get(), number, SQL_DESC_UNSIGNED, nullptr, 0, nullptr,
                                       &is_unsigned)) &&
        is_unsigned == SQL_TRUE)
      plan.fetch = Fetch::unsigned_integer;
  }
  if (plan.fetch == Fetch::text && narrow_texts) plan.fetch = Fetch::narrow_text;

  const FetchType& type = fetch_type(plan.fetch);
  plan.c_type = type.c_type;
  if (type.fixed_bytes != 0) {
    plan.element_bytes = type.fixed_bytes;
    return plan;
  }
  switch (plan.fetch) {
    case Fetch::text:
      plan.is_long = always_long || size > limits.long_column_chars;
      // Sizes count characters; one character may take two UTF-16 units.
      plan.element_bytes = static_cast<SQLLEN>((2 * size + 1) * sizeof(SQLWCHAR));
      break;
    case Fetch::narrow_text:
      plan.is_long = always_long || size > limits.long_column_chars;
      plan.element_bytes = static_cast<SQLLEN>(4 * size + 1);  // a UTF-8 character takes up to four bytes
      break;
    case Fetch::bytes:
      plan.is_long = always_long || size > 2 * limits.long_column_chars;
      plan.element_bytes = static_cast<SQLLEN>(size);
      break;
    case Fetch::time:  // hours (a few digits), minutes, seconds, nine fraction digits, terminator
      plan.element_bytes = 40;
      break;
    default:  // decimal as text: digits, sign, point, exponent, terminator
      plan.is_long = size > limits.long_column_chars;
      plan.element_bytes = static_cast<SQLLEN>(std::max<SQLULEN>(size + 3, 40));
      break;
  }
  return plan;
}

// The nearest double to a decimal text; nullopt when it is not a number.
std::optional<double> parse_decimal(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A time of day from its text "HH:MM:SS", with a fraction of up to nine
// digits (more are cut); nullopt for any other text.
std::optional<table::TimeOfDay> parse_time(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  const auto digits = [&](size_t at, size_t count) {
    int v = 0;
    for (size_t i = at; i < at + count; ++i) {
      if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  if (text.size() < 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  const int hour = digits(0, 2), minute = digits(3, 2), second = digits(6, 2);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
  int64_t nanos = 0;
  if (text.size() > 8) {
    if (text[8] != '.' || text.size() == 9) return std::nullopt;
    int64_t scale = 100'000'000;
    for (size_t i = 9; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      nanos += (text[i] - '0') * scale;
      scale /= 10;
    }
  }
  return table::time_from_civil({hour, minute, second, nanos});
}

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
        out.append_time(table::time_from_civil({t.hour, t.minute, t.second, static_cast<int64_t>(t.fraction)}));
        return;
      }
      case Fetch::timestamp: {
        const auto ts = load<SQL_TIMESTAMP_STRUCT>(value);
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

  // 8-bit text: UTF-8 where the bytes are valid UTF-8, else Windows-1252.
  void append_narrow_text(std::string_view bytes, table::ColumnBuilder& out) {
    if (base::is_valid_utf8(bytes)) {
      out.append_text(bytes);
      return;
    }
    windows1252_seen_ = true;
    utf8_.clear();
    base::append_utf8_of_windows1252(bytes, utf8_);
    out.append_text(utf8_);
  }
  bool windows1252_seen() const { return windows1252_seen_; }

 private:
  template <typename T>
  static T load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  std::string utf8_;
  bool windows1252_seen_ = false;
};

// Reads a variable-length value of the current row piece by piece. Returns
// false for NULL. Text pieces arrive with a terminator that is not data.
bool get_long_data(const OdbcStatement& statement, SQLUSMALLINT number, SQLSMALLINT c_type, std::string& out) {
  out.clear();
  const size_t terminator = c_type == SQL_C_WCHAR ? sizeof(SQLWCHAR) : c_type == SQL_C_CHAR ? 1 : 0;
  constexpr size_t kPiece = 64 * 1024;
  char piece[kPiece];
  const size_t room = kPiece - terminator;
  for (;;) {
    SQLLEN indicator = kUnwritten;
    const SQLRETURN rc =
        SQLGetData(statement.get(), number, c_type, piece, static_cast<SQLLEN>(kPiece), &indicator);
    if (rc == SQL_NO_DATA) return true;
    statement.check(rc, "SQLGetData");
    if (indicator == SQL_NULL_DATA) return false;
    if (indicator == kUnwritten) {
      // A piece cut off fills the buffer; the last one ends at its terminator.
      indicator = rc == SQL_SUCCESS_WITH_INFO ? SQL_NO_TOTAL
                                              : unwritten_length(Fetch::text, c_type, piece, kPiece);
      if (indicator == SQL_NO_TOTAL && rc == SQL_SUCCESS)
        throw Failure("the ODBC driver gave no length for a value of column " + std::to_string(number));
    }
    const bool more = rc == SQL_SUCCESS_WITH_INFO &&
                      (indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) > room);
    if (!more) {
      out.append(piece, std::min(static_cast<size_t>(indicator), room));
      return true;
    }
    out.append(piece, c_type == SQL_C_WCHAR ? room - room % sizeof(SQLWCHAR) : room);
  }
}

bool truncated(const ColumnPlan& column, SQLLEN indicator) {
  if (indicator == SQL_NULL_DATA) return false;
  if (indicator == SQL_NO_TOTAL) return true;
  switch (column.fetch) {
    // A full text buffer counts as cut off: some drivers report the length
    // they wrote rather than the length of the value.
    case Fetch::text: return indicator >= column.element_bytes - static_cast<SQLLEN>(sizeof(SQLWCHAR));
    case Fetch::narrow_text: return indicator >= column.element_bytes - 1;
    case Fetch::decimal:
    case Fetch::time: return indicator > column.element_bytes - 1;
    case Fetch::bytes: return indicator > column.element_bytes;
    default: return false;
  }
}

bool getdata_any_column(OdbcConnection& connection) {
  SQLUINTEGER extensions = 0;
  const SQLRETURN rc = SQLGetInfoW(connection.get(), SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, nullptr);
  return SQL_SUCCEEDED(rc) && (extensions & SQL_GD_ANY_COLUMN) != 0;
}

// Asks for a row array; returns the size the driver took (1 when it refuses).
SQLULEN set_row_array(const OdbcStatement& statement, SQLULEN wanted) {
  if (wanted <= 1) return 1;
  if (!SQL_SUCCEEDED(SQLSetStmtAttr(statement.get(), SQL_ATTR_ROW_ARRAY_SIZE,
                                    reinterpret_cast<SQLPOINTER>(wanted), 0))) {
    SQLSetStmtAttr(statement.get(), SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0);
    return 1;
  }
  SQLULEN actual = 0;
  if (!SQL_SUCCEEDED(SQLGetStmtAttr(statement.get(), SQL_ATTR_ROW_ARRAY_SIZE, &actual, sizeof actual, nullptr)) ||
      actual == 0)
    return 1;
  return std::min(actual, wanted);
}

// One pass over the result. Returns nullopt and names the column when a bound
// value did not fit its buffer, so the caller can read again with that column
// read piecewise.
struct Attempt {
  std::optional<table::ResultTable> table;
  size_t truncated_column = 0;
};

Attempt read_once(std::string_view query, OdbcConnection& connection, const table::RowProgress& progress,
                  const ReaderLimits& limits, std::vector<bool>& forced_long, bool any_column,
                  table::MemoryBudget* budget) {
  OdbcStatement statement(connection);
  statement.execute_direct(query);

  SQLSMALLINT column_count = 0;
  statement.check(SQLNumResultCols(statement.get(), &column_count), "SQLNumResultCols");
  std::vector<ColumnPlan> plans;
  plans.reserve(static_cast<size_t>(column_count));
  for (SQLSMALLINT i = 1; i <= column_count; ++i)
    plans.push_back(describe_column(statement, static_cast<SQLUSMALLINT>(i), limits,
                                    connection.driver_traits().narrow_texts));
  if (forced_long.size() != plans.size()) forced_long.assign(plans.size(), false);
  for (size_t i = 0; i < plans.size(); ++i) plans[i].is_long = plans[i].is_long || forced_long[i];

  // Block fetch when every column can be bound; else row by row, binding what
  // the driver lets us read around the piecewise columns.
  const bool any_long = std::any_of(plans.begin(), plans.end(), [](const ColumnPlan& p) { return p.is_long; });
  bool before_long = true;
  size_t row_bytes = 0;
  for (ColumnPlan& p : plans) {
    if (p.is_long) before_long = false;
    p.bound = !p.is_long && (before_long || any_column);
    if (p.bound) row_bytes += static_cast<size_t>(p.element_bytes) + sizeof(SQLLEN);
  }
  SQLULEN block = 1;
  if (!any_long) {
    const size_t by_budget = limits.block_bytes / std::max<size_t>(row_bytes, 1);
    block = set_row_array(statement, std::clamp<size_t>(by_budget, 1, std::max<size_t>(limits.max_block_rows, 1)));
  }
  SQLULEN fetched = 0;
  std::vector<SQLUSMALLINT> row_status(block);
  if (block > 1) {
    statement.check(SQLSetStmtAttr(statement.get(), SQL_ATTR_ROW_BIND_TYPE,
                                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_BIND_BY_COLUMN)), 0),
                    "SQLSetStmtAttr");
    statement.check(SQLSetStmtAttr(statement.get(), SQL_ATTR_ROW_STATUS_PTR, row_status.data(), 0),
                    "SQLSetStmtAttr");
  }
  statement.check(SQLSetStmtAttr(statement.get(), SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), "SQLSetStmtAttr");

  for (size_t i = 0; i < plans.size(); ++i) {
    ColumnPlan& p = plans[i];
    if (!p.bound && p.is_long) continue;
    const size_t slots = p.bound ? block : 1;
    p.data.assign(static_cast<size_t>(p.element_bytes) * slots, 0);
    p.indicators.assign(slots, kUnwritten);
    if (p.bound)
      statement.check(SQLBindCol(statement.get(), static_cast<SQLUSMALLINT>(i + 1), p.c_type, p.data.data(),
                                 p.element_bytes, p.indicators.data()),
                      "SQLBindCol");
  }

  std::vector<ColumnPlan*> bound;
  for (ColumnPlan& p : plans)
    if (p.bound) bound.push_back(&p);

  std::vector<table::ColumnBuilder> builders;
  builders.reserve(plans.size());
  for (const ColumnPlan& p : plans) builders.emplace_back(p.name, budget);

  CellConverter converter;
  std::string piece;
  size_t rows = 0;
  size_t reported = 0;
  for (;;) {
    fetched = 0;
    for (ColumnPlan* p : bound) std::fill(p->indicators.begin(), p->indicators.end(), kUnwritten);
    const SQLRETURN rc = SQLFetch(statement.get());
    if (rc == SQL_NO_DATA) break;
    statement.check(rc, "SQLFetch");
    if (block == 1 && fetched == 0) fetched = 1;
    if (block > 1 && rc == SQL_SUCCESS_WITH_INFO) {
      for (SQLULEN r = 0; r < fetched; ++r)
        if (row_status[r] == SQL_ROW_ERROR) statement.check(SQL_ERROR, "SQLFetch");
    }
    for (size_t c = 0; c < plans.size(); ++c) {
      ColumnPlan& p = plans[c];
      table::ColumnBuilder& out = builders[c];
      const auto number = static_cast<SQLUSMALLINT>(c + 1);
      if (p.bound) {
        for (SQLULEN r = 0; r < fetched; ++r) {
          const char* value = p.data.data() + r * static_cast<size_t>(p.element_bytes);
          SQLLEN indicator = p.indicators[r];
          if (indicator == kUnwritten) indicator = unwritten_length(p.fetch, p.c_type, value, p.element_bytes);
          if (truncated(p, indicator)) return Attempt{std::nullopt, c};
          converter.append(p.fetch, value, indicator, out);
        }
      } else if (p.is_long || fetch_type(p.fetch).fixed_bytes == 0) {
        if (!get_long_data(statement, number, p.c_type, piece)) {
          out.append_missing();
        } else if (p.fetch == Fetch::text) {
          converter.append_text(reinterpret_cast<const char16_t*>(piece.data()), piece.size() / 2, out);
        } else if (p.fetch == Fetch::narrow_text) {
          converter.append_narrow_text(piece, out);
        } else {
          converter.append(p.fetch, piece.data(), static_cast<SQLLEN>(piece.size()), out);
        }
      } else {
        SQLLEN indicator = kUnwritten;
        statement.check(SQLGetData(statement.get(), number, p.c_type, p.data.data(), p.element_bytes, &indicator),
                        "SQLGetData");
        if (indicator == kUnwritten) indicator = fetch_type(p.fetch).fixed_bytes;
        converter.append(p.fetch, p.data.data(), indicator, out);
      }
    }
    rows += fetched;
    if (progress && (block > 1 || rows - reported >= 1000)) {
      progress(rows);
      reported = rows;
    }
  }

  if (converter.windows1252_seen()) {
    OdbcConnection::DriverTraits& traits = connection.driver_traits();
    if (!traits.windows1252_seen)
      traits.notes.push_back("Texts from the data source that are not valid UTF-8 are read as Windows-1252.");
    traits.windows1252_seen = true;
  }
  std::vector<table::Column> columns;
  columns.reserve(builders.size());
  for (table::ColumnBuilder& b : builders) columns.push_back(std::move(b).finish());
  return Attempt{table::ResultTable(std::move(columns), table::sequential_rownumbers(rows)), 0};
}

// Whether a failure is the driver's refusal of a C type, as an ANSI driver
// refuses wide characters where the driver manager passes them through.
bool refuses_c_type(const OdbcFailure& failure) {
  constexpr std::string_view kRefusals[] = {"07006", "HY003", "HYC00"};
  return std::any_of(failure.records().begin(), failure.records().end(), [&](const OdbcDiagnostic& r) {
    return std::find(std::begin(kRefusals), std::end(kRefusals), r.sqlstate) != std::end(kRefusals);
  });
}

// read_once, and once more with texts as 8-bit characters when the driver
// refuses wide characters; the connection keeps what that second read
// shows. When it fails too, the refusal was not about texts: the first
// failure stands.
Attempt read_with_texts_the_driver_takes(std::string_view query, OdbcConnection& connection,
                                         const table::RowProgress& progress, const ReaderLimits& limits,
                                         std::vector<bool>& forced_long, bool any_column,
                                         table::MemoryBudget* budget) {
  OdbcConnection::DriverTraits& traits = connection.driver_traits();
  if (traits.narrow_texts) return read_once(query, connection, progress, limits, forced_long, any_column, budget);
  try {
    return read_once(query, connection, progress, limits, forced_long, any_column, budget);
  } catch (const OdbcFailure& refusal) {
    if (!refuses_c_type(refusal)) throw;
    traits.narrow_texts = true;
    traits.notes.push_back("The data source's driver refuses texts as wide characters (" +
                           std::string(refusal.what()) + "): this connection reads them as 8-bit characters.");
    const auto undo = [&] {
      traits.narrow_texts = false;
      traits.notes.pop_back();
    };
    try {
      return read_once(query, connection, progress, limits, forced_long, any_column, budget);
    } catch (const OdbcFailure&) {
      undo();
      throw refusal;
    } catch (...) {
      undo();
      throw;
    }
  }
}

}  // namespace

table::ResultTable read_result_table(std::string_view query, OdbcConnection& connection, const table::RowProgress& progress,
                              const ReaderLimits& limits, table::MemoryBudget* budget) {
  const bool any_column = limits.bind_after_long_columns && getdata_any_column(connection);
  std::vector<bool> forced_long;
  for (;;) {
    Attempt attempt =
        read_with_texts_the_driver_takes(query, connection, progress, limits, forced_long, any_column, budget);
    if (attempt.table) return std::move(*attempt.table);
    // A value longer than its column's declared size (SQLite does not enforce
    // sizes): read the whole result again with that column read piecewise.
    forced_long[attempt.truncated_column] = true;
  }
}

std::vector<std::string> take_driver_notes(OdbcConnection& connection) {
  return std::exchange(connection.driver_traits().notes, {});
}

table::ResultTable read_result_table(std::string_view query, OdbcConnection& connection, const table::RowProgress& progress,
                              table::MemoryBudget* budget) {
  return read_result_table(query, connection, progress, ReaderLimits{}, budget);
}

}  // namespace quarrow::readers
