#include "readers/odbc_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "base/utf8.h"
#include "readers/odbc_cells.h"
#include "readers/odbc_reader_limits.h"
#include "readers/quiet_watch.h"
#include "table/column_builder.h"

namespace quarrow::readers {
namespace {

using readers::OdbcConnection;
using readers::OdbcStatement;
using namespace odbc_cells;

// Which fetch each SQL data type takes; types not listed are read as text.
// A long type (LONGVARCHAR and the like) is bound as its short kin when
// its declared size is within the reader's bound on bound columns (the
// SQLite ODBC driver declares VARCHAR(1000) so); a value longer than that
// size is seen as cut off and read again, as for any column.
struct SqlTypeRow {
  SQLSMALLINT sql_type;
  Fetch fetch;
};

constexpr SqlTypeRow kSqlTypes[] = {
    {SQL_CHAR, Fetch::text},          {SQL_VARCHAR, Fetch::text},
    {SQL_WCHAR, Fetch::text},         {SQL_WVARCHAR, Fetch::text},
    {SQL_LONGVARCHAR, Fetch::text},    {SQL_WLONGVARCHAR, Fetch::text},
    {SQL_TINYINT, Fetch::integer},    {SQL_SMALLINT, Fetch::integer},
    {SQL_INTEGER, Fetch::integer},    {SQL_BIGINT, Fetch::integer},
    {SQL_REAL, Fetch::floating},      {SQL_FLOAT, Fetch::floating},
    {SQL_DOUBLE, Fetch::floating},    {SQL_DECIMAL, Fetch::decimal},
    {SQL_NUMERIC, Fetch::decimal},    {SQL_BIT, Fetch::boolean},
    {SQL_TYPE_DATE, Fetch::date},     {SQL_DATE, Fetch::date},
    {SQL_TYPE_TIME, Fetch::time},     {SQL_TIME, Fetch::time},
    {kSqlSsTime2, Fetch::time2},      {SQL_TYPE_TIMESTAMP, Fetch::timestamp},
    {SQL_TIMESTAMP, Fetch::timestamp}, {SQL_BINARY, Fetch::bytes},
    {SQL_VARBINARY, Fetch::bytes},    {SQL_LONGVARBINARY, Fetch::bytes},
};

#ifdef _WIN32
constexpr const char* kEightBitCodePage = "the ANSI code page";
#else
constexpr const char* kEightBitCodePage = "Windows-1252";
#endif

struct ColumnPlan {
  std::string name;
  Fetch fetch = Fetch::text;
  SQLSMALLINT c_type = SQL_C_WCHAR;
  SQLLEN element_bytes = 0;  // buffer bytes per row when bound
  bool is_long = false;      // too long or of unknown length to bind
  bool bound = false;        // bound to the block buffers; else read with SQLGetData
  bool not_utf8 = false;     // a narrow text of the column was not valid UTF-8
  table::DeclaredNumber declared;  // what the source declares of its numbers
  std::string no_calendar_value;  // the first date or time kept as text for its fields
  std::vector<char> data;
  std::vector<SQLLEN> indicators;
};

// The table's form of what a column's SQL type declares of its numbers: the
// width of a signed whole number, or a decimal's precision (its column size)
// and scale (its decimal digits).
table::DeclaredNumber declared_number(SQLSMALLINT sql_type, SQLULEN size, SQLSMALLINT digits) {
  switch (sql_type) {
    case SQL_TINYINT:
    case SQL_SMALLINT: return table::DeclaredNumber::whole(2);
    case SQL_INTEGER: return table::DeclaredNumber::whole(4);
    case SQL_BIGINT: return table::DeclaredNumber::whole(8);
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      if (size == 0 || size > 0xFFFF || digits < 0) return {};
      return table::DeclaredNumber::decimal(static_cast<uint32_t>(size), static_cast<uint32_t>(digits));
    default: return {};
  }
}

// What SQLDescribeCol tells of a column, its name in the width the
// statement speaks: wide characters, or 8-bit ones from a driver that
// refuses wide ones (the driver manager would widen its bytes one by one).
struct ColumnDescription {
  std::string name;
  SQLSMALLINT sql_type = 0;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;  // decimal digits: a decimal's scale
};

template <typename Char>
ColumnDescription describe_in(const OdbcStatement& statement, SQLUSMALLINT number) {
  std::vector<Char> name(256);
  SQLSMALLINT name_length = 0, nullable = 0;
  ColumnDescription d;
  auto describe = [&] {
    const auto units = static_cast<SQLSMALLINT>(name.size());
    if constexpr (std::is_same_v<Char, SQLWCHAR>)
      statement.check(SQLDescribeColW(statement.get(), number, name.data(), units, &name_length, &d.sql_type, &d.size,
                                      &d.digits, &nullable),
                      "SQLDescribeCol");
    else
      statement.check(SQLDescribeCol(statement.get(), number, name.data(), units, &name_length, &d.sql_type, &d.size,
                                     &d.digits, &nullable),
                      "SQLDescribeCol");
  };
  describe();
  if (static_cast<size_t>(name_length) >= name.size()) {
    name.resize(static_cast<size_t>(name_length) + 1);
    describe();
  }
  const size_t units = std::min(static_cast<size_t>(std::max<SQLSMALLINT>(name_length, 0)), name.size());
  if constexpr (std::is_same_v<Char, SQLWCHAR>)
    base::append_utf8_of_utf16(reinterpret_cast<const char16_t*>(name.data()), units, d.name);
  else
    d.name = utf8_of_driver_bytes(std::string_view(reinterpret_cast<const char*>(name.data()), units));
  return d;
}

ColumnPlan describe_column(const OdbcStatement& statement, SQLUSMALLINT number, const ReaderLimits& limits,
                           const OdbcConnection::DriverTraits& traits) {
  ColumnDescription described =
      statement.narrow() ? describe_in<SQLCHAR>(statement, number) : describe_in<SQLWCHAR>(statement, number);
  const SQLSMALLINT sql_type = described.sql_type;
  const SQLULEN size = described.size;

  ColumnPlan plan;
  plan.name = std::move(described.name);
  const bool always_long = size == 0;  // no useful length: read piecewise
  for (const SqlTypeRow& row : kSqlTypes) {
    if (row.sql_type == sql_type) {
      plan.fetch = row.fetch;
      break;
    }
  }
  plan.declared = declared_number(sql_type, size, described.digits);
  if (plan.fetch == Fetch::integer && sql_type == SQL_BIGINT) {
    SQLLEN is_unsigned = SQL_FALSE;
    if (SQL_SUCCEEDED(SQLColAttributeW(statement.get(), number, SQL_DESC_UNSIGNED, nullptr, 0, nullptr,
                                       &is_unsigned)) &&
        is_unsigned == SQL_TRUE) {
      plan.fetch = Fetch::unsigned_integer;
      plan.declared = {};  // beyond a signed whole number of 8 bytes
    }
  }
  if (plan.fetch == Fetch::text && traits.narrow_texts)
    plan.fetch = traits.eight_bit_columns.count(plan.name) ? Fetch::eight_bit_text : Fetch::narrow_text;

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
    case Fetch::eight_bit_text:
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
      // Fetch::text above only says that the size varies; the C type decides how the end is
      // searched for. Binary data has no terminator, so without a length its end cannot be found,
      // and failing avoids storing leftover buffer contents.
      if (indicator == SQL_NO_TOTAL && rc == SQL_SUCCESS)
        throw Failure("the ODBC driver gave no length for a value of column " + std::to_string(number));
    }
    // A warning alone does not mean more data; a known length must also exceed the room. For
    // 100,000 bytes of binary, the first call reports 100,000 and yields 65,536; the second
    // reports the remaining 34,464 with plain success and ends the loop.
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
    case Fetch::narrow_text:
    case Fetch::eight_bit_text: return indicator >= column.element_bytes - 1;
    case Fetch::decimal:
    case Fetch::time: return indicator > column.element_bytes - 1;
    case Fetch::bytes: return indicator > column.element_bytes;
    default: return false;
  }
}

// Asks whether SQLGetData may read a column that lies before a bound one. A failed call counts as
// no, which leads to the more cautious binding in read_once.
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
  // A driver may accept the call yet substitute another size, so the value is read back; the
  // caller sizes its column buffers and status array from the result.
  SQLULEN actual = 0;
  if (!SQL_SUCCEEDED(SQLGetStmtAttr(statement.get(), SQL_ATTR_ROW_ARRAY_SIZE, &actual, sizeof actual, nullptr)) ||
      actual == 0)
    return 1;
  return std::min(actual, wanted);
}

// Runs the query: its values bound as parameters (texts, wide or 8-bit as
// the connection reads texts) where the driver takes them, else put in as
// literals.
void execute_query(OdbcStatement& statement, OdbcConnection& connection, const SourceQuery& query,
                   const ReaderLimits& limits) {
  if (query.values().empty()) return statement.execute_direct(query.sql());
  if (!limits.bind_parameters || !connection.takes_parameters())
    return statement.execute_direct(query.with_literals());
  const bool narrow = connection.driver_traits().narrow_texts;
  const size_t count = query.values().size();
  std::vector<std::u16string> wide(count);
  std::vector<SQLLEN> lengths(count);
  for (size_t i = 0; i < count; ++i) {
    const std::string& text = query.values()[i].text;
    SQLPOINTER data = nullptr;
    SQLULEN size = 0;
    if (narrow) {
      data = const_cast<char*>(text.data());
      lengths[i] = static_cast<SQLLEN>(text.size());
      size = text.size();
    } else {
      wide[i] = base::utf16_of_utf8(text);
      data = wide[i].data();
      lengths[i] = static_cast<SQLLEN>(wide[i].size() * sizeof(SQLWCHAR));
      size = wide[i].size();
    }
    statement.check(SQLBindParameter(statement.get(), static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                                     narrow ? SQL_C_CHAR : SQL_C_WCHAR, narrow ? SQL_VARCHAR : SQL_WVARCHAR,
                                     std::max<SQLULEN>(size, 1), 0, data, lengths[i], &lengths[i]),
                    "SQLBindParameter");
  }
  statement.execute_direct(query.sql());
}

// One pass over the result. Returns nullopt and names the column when a bound
// value did not fit its buffer, with the length the driver gave for it, so
// that the caller can read again with room for it.
struct Attempt {
  std::optional<table::ResultTable> table;
  size_t truncated_column = 0;
  SQLLEN truncated_length = SQL_NO_TOTAL;
  SQLLEN element_bytes = 0;  // the column's buffer bytes a value in that read
};

// A column bound wider for its longer values leaves room for this many rows
// a block at least; one that needs more is read piecewise.
constexpr size_t kRowsAtLeast = 64;

// What the reads of a query before have shown of its columns that hold
// values longer than their declared size (SQLite does not enforce sizes).
struct LongerValues {
  std::vector<SQLLEN> element_bytes;  // by column: bound with this many bytes a value (0: as declared)
  std::vector<bool> piecewise;        // by column: read piecewise
};

// Lets the watch see the statement while it is read, and no longer.
struct Watched {
  Watched(QuietWatch& w, SQLHSTMT statement) : watch(w) { watch.watch(statement); }
  ~Watched() { watch.watch(SQL_NULL_HSTMT); }
  QuietWatch& watch;
};

// Appends a bound column's values of one block from its buffers; the
// length indicator of the first value cut off, if one was.
std::optional<SQLLEN> convert_bound(const ColumnPlan& p, const char* data, const SQLLEN* indicators, SQLULEN rows,
                                     CellConverter& converter, table::ColumnBuilder& out) {
  for (SQLULEN r = 0; r < rows; ++r) {
    const char* value = data + r * static_cast<size_t>(p.element_bytes);
    SQLLEN indicator = indicators[r];
    if (indicator == kUnwritten) indicator = unwritten_length(p.fetch, p.c_type, value, p.element_bytes);
    if (truncated(p, indicator)) return indicator;
    converter.append(p.fetch, value, indicator, out);
  }
  return std::nullopt;
}

// What the converter noted of a column's cells since it was last asked.
void note_cells(CellConverter& converter, ColumnPlan& p) {
  if (converter.take_not_utf8()) p.not_utf8 = true;
  if (std::string kept = converter.take_no_calendar_value(); !kept.empty() && p.no_calendar_value.empty())
    p.no_calendar_value = std::move(kept);
}

// Reads the whole result in blocks of `block` rows, every column bound, each
// block turned into cells before the next is fetched. (A fetch on a thread
// of its own, while the block before is converted, was measured: the
// driver's fetch then costs more than the conversion it overlaps.) Returns
// the column and the length indicator of a value that did not fit its
// buffer, if one did not; the rows read go to `rows`.
std::optional<std::pair<size_t, SQLLEN>> read_blocks(const OdbcStatement& statement, std::vector<ColumnPlan>& plans,
                                                     SQLULEN block, std::vector<table::ColumnBuilder>& builders,
                                                     const table::RowProgress& progress, QuietWatch& watch,
                                                     std::chrono::milliseconds quiet, size_t& rows) {
  SQLULEN fetched = 0;
  std::vector<SQLUSMALLINT> row_status(block);
  statement.check(SQLSetStmtAttr(statement.get(), SQL_ATTR_ROW_BIND_TYPE,
                                 reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_BIND_BY_COLUMN)), 0),
                  "SQLSetStmtAttr");
  statement.check(SQLSetStmtAttr(statement.get(), SQL_ATTR_ROW_STATUS_PTR, row_status.data(), 0), "SQLSetStmtAttr");
  statement.check(SQLSetStmtAttr(statement.get(), SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), "SQLSetStmtAttr");
  for (size_t c = 0; c < plans.size(); ++c) {
    ColumnPlan& p = plans[c];
    p.data.assign(static_cast<size_t>(p.element_bytes) * block, 0);
    p.indicators.assign(block, kUnwritten);
    statement.check(SQLBindCol(statement.get(), static_cast<SQLUSMALLINT>(c + 1), p.c_type, p.data.data(),
                               p.element_bytes, p.indicators.data()),
                    "SQLBindCol");
  }

  CellConverter converter;
  for (;;) {
    for (ColumnPlan& p : plans) std::fill(p.indicators.begin(), p.indicators.end(), kUnwritten);
    fetched = 0;
    const SQLRETURN rc = SQLFetch(statement.get());
    if (watch.expired()) throw Failure(quiet_failure_text(quiet));
    watch.row();
    if (rc == SQL_NO_DATA) return std::nullopt;
    statement.check(rc, "SQLFetch");
    if (rc == SQL_SUCCESS_WITH_INFO) {
      for (SQLULEN r = 0; r < fetched; ++r)
        if (row_status[r] == SQL_ROW_ERROR) statement.check(SQL_ERROR, "SQLFetch");
    }
    for (size_t c = 0; c < plans.size(); ++c) {
      ColumnPlan& p = plans[c];
      if (const std::optional<SQLLEN> cut =
              convert_bound(p, p.data.data(), p.indicators.data(), fetched, converter, builders[c]))
        return std::pair(c, *cut);
      note_cells(converter, p);
    }
    rows += fetched;
    if (progress) progress(rows);
  }
}

Attempt read_once(const SourceQuery& query, OdbcConnection& connection, const table::RowProgress& progress,
                  const ReaderLimits& limits, LongerValues& longer, bool any_column,
                  table::MemoryBudget* budget, QuietWatch& watch) {
  OdbcStatement statement(connection);
  const Watched watched(watch, statement.get());
  execute_query(statement, connection, query, limits);
  watch.row();

  SQLSMALLINT column_count = 0;
  statement.check(SQLNumResultCols(statement.get(), &column_count), "SQLNumResultCols");
  std::vector<ColumnPlan> plans;
  plans.reserve(static_cast<size_t>(column_count));
  for (SQLSMALLINT i = 1; i <= column_count; ++i)
    plans.push_back(describe_column(statement, static_cast<SQLUSMALLINT>(i), limits,
                                    connection.driver_traits()));
  if (longer.piecewise.size() != plans.size()) {
    longer.piecewise.assign(plans.size(), false);
    longer.element_bytes.assign(plans.size(), 0);
  }
  for (size_t i = 0; i < plans.size(); ++i) {
    plans[i].is_long = plans[i].is_long || longer.piecewise[i];
    plans[i].element_bytes = std::max(plans[i].element_bytes, longer.element_bytes[i]);
  }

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
  std::vector<table::ColumnBuilder> builders;
  builders.reserve(plans.size());
  for (const ColumnPlan& p : plans) builders.emplace_back(p.name, budget).declare(p.declared);
  size_t rows = 0;
  if (block > 1) {
    if (const auto cut = read_blocks(statement, plans, block, builders, progress, watch, connection.watch().quiet, rows))
      return Attempt{std::nullopt, cut->first, cut->second, plans[cut->first].element_bytes};
  } else {
    // Row by row: the bound columns' buffers hold one row, the others are
    // read with SQLGetData in the row's turn.
    SQLULEN fetched = 0;
    statement.check(SQLSetStmtAttr(statement.get(), SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), "SQLSetStmtAttr");
    for (size_t i = 0; i < plans.size(); ++i) {
      ColumnPlan& p = plans[i];
      if (!p.bound && p.is_long) continue;
      p.data.assign(static_cast<size_t>(p.element_bytes), 0);
      p.indicators.assign(1, kUnwritten);
      if (p.bound)
        statement.check(SQLBindCol(statement.get(), static_cast<SQLUSMALLINT>(i + 1), p.c_type, p.data.data(),
                                   p.element_bytes, p.indicators.data()),
                        "SQLBindCol");
    }
    CellConverter converter;
    std::string piece;
    size_t reported = 0;
    for (;;) {
      for (ColumnPlan& p : plans)
        if (p.bound) p.indicators[0] = kUnwritten;
      fetched = 0;
      const SQLRETURN rc = SQLFetch(statement.get());
      if (watch.expired()) throw Failure(quiet_failure_text(connection.watch().quiet));
      watch.row();
      if (rc == SQL_NO_DATA) break;
      statement.check(rc, "SQLFetch");
      if (fetched == 0) fetched = 1;
      for (size_t c = 0; c < plans.size(); ++c) {
        ColumnPlan& p = plans[c];
        table::ColumnBuilder& out = builders[c];
        const auto number = static_cast<SQLUSMALLINT>(c + 1);
        if (p.bound) {
          if (const std::optional<SQLLEN> cut = convert_bound(p, p.data.data(), p.indicators.data(), fetched, converter, out))
            return Attempt{std::nullopt, c, *cut, p.element_bytes};
        } else if (p.is_long || fetch_type(p.fetch).fixed_bytes == 0) {
          if (!get_long_data(statement, number, p.c_type, piece)) {
            out.append_missing();
          } else if (p.fetch == Fetch::text) {
            converter.append_text(reinterpret_cast<const char16_t*>(piece.data()), piece.size() / 2, out);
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
        note_cells(converter, p);
      }
      rows += fetched;
      if (progress && rows - reported >= 1000) {
        progress(rows);
        reported = rows;
      }
    }
  }

  for (const ColumnPlan& p : plans)
    if (!p.no_calendar_value.empty())
      connection.driver_traits().notes.push_back("Column " + p.name + " holds dates or times that are no calendar value, such as " +
                                                 p.no_calendar_value + ": they are kept as the driver gave them, as texts.");
  std::vector<table::Column> columns;
  columns.reserve(builders.size());
  for (table::ColumnBuilder& b : builders) columns.push_back(std::move(b).finish());
  // A column of 8-bit texts of which one was not UTF-8 is read in the 8-bit
  // code page, every text of it, on this connection from now on.
  for (size_t c = 0; c < plans.size(); ++c) {
    if (!plans[c].not_utf8) continue;
    columns[c] = recode_eight_bit(columns[c], budget);
    OdbcConnection::DriverTraits& traits = connection.driver_traits();
    if (traits.eight_bit_columns.insert(plans[c].name).second)
      traits.notes.push_back("Column " + plans[c].name + " holds texts that are not valid UTF-8: on this connection its texts are read as " +
                             kEightBitCodePage + ".");
  }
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
// shows. When the second read fails too, the refusal was not about texts
// alone: that failure, its own text, stands, and the connection goes on as
// before.
Attempt read_with_texts_the_driver_takes(const SourceQuery& query, OdbcConnection& connection,
                                         const table::RowProgress& progress, const ReaderLimits& limits,
                                         LongerValues& longer, bool any_column,
                                         table::MemoryBudget* budget, QuietWatch& watch) {
  OdbcConnection::DriverTraits& traits = connection.driver_traits();
  if (!traits.probed) probe_wide_characters(connection);
  if (traits.narrow_texts) return read_once(query, connection, progress, limits, longer, any_column, budget, watch);
  try {
    return read_once(query, connection, progress, limits, longer, any_column, budget, watch);
  } catch (const OdbcFailure& refusal) {
    if (!refuses_c_type(refusal)) throw;
    traits.narrow_texts = true;
    traits.notes.push_back("The data source's driver refuses texts as wide characters (" +
                           std::string(refusal.what()) + "): this connection reads them as 8-bit characters.");
    try {
      return read_once(query, connection, progress, limits, longer, any_column, budget, watch);
    } catch (...) {
      traits.narrow_texts = false;
      traits.notes.pop_back();
      throw;
    }
  }
}

}  // namespace

// A driver that cannot answer (no type list) is left to the first read,
// which asks again by reading texts as wide characters.
void probe_wide_characters(OdbcConnection& connection) {
  OdbcConnection::DriverTraits& traits = connection.driver_traits();
  traits.probed = true;
  if (traits.narrow_texts) return;
  OdbcStatement statement(connection);
  if (!SQL_SUCCEEDED(SQLGetTypeInfoW(statement.get(), SQL_ALL_TYPES))) return;
  SQLWCHAR name[128];
  SQLLEN indicator = 0;
  SQLRETURN rc = SQLBindCol(statement.get(), 1, SQL_C_WCHAR, name, sizeof name, &indicator);
  if (SQL_SUCCEEDED(rc)) rc = SQLFetch(statement.get());
  if (rc != SQL_ERROR) return;
  const OdbcFailure refusal(odbc_diagnostics(SQL_HANDLE_STMT, statement.get()), "SQLFetch failed");
  if (!refuses_c_type(refusal)) return;
  traits.narrow_texts = true;
  traits.notes.push_back("The data source's driver refuses texts as wide characters (" + std::string(refusal.what()) +
                         "): this connection reads them as 8-bit characters.");
}

table::ResultTable read_result_table(const SourceQuery& query, OdbcConnection& connection, const table::RowProgress& progress,
                              const ReaderLimits& limits, table::MemoryBudget* budget) {
  const bool any_column = limits.bind_after_long_columns && getdata_any_column(connection);
  LongerValues longer;
  QuietWatch watch(connection.watch(), quiet_read_unanswered_text(connection.watch().quiet));
  for (;;) {
    Attempt attempt;
    try {
      attempt = read_with_texts_the_driver_takes(query, connection, progress, limits, longer, any_column, budget,
                                                 watch);
    } catch (const OdbcFailure&) {
      // The driver's text for a cancelled call says less than why it was cancelled.
      if (watch.expired()) throw Failure(quiet_failure_text(connection.watch().quiet));
      throw;
    }
    if (attempt.table) return std::move(*attempt.table);
    // A value longer than its column's declared size: the whole result read
    // again, the column bound with room for it and some (twice the room at
    // least, so that the reads are few), as long as a block still holds
    // enough rows; else, or when the driver gave no length, read piecewise.
    const size_t c = attempt.truncated_column;
    const SQLLEN before = std::max(attempt.element_bytes, SQLLEN{1});
    const SQLLEN wanted = std::max(2 * before, attempt.truncated_length + 2 * static_cast<SQLLEN>(sizeof(SQLWCHAR)));
    if (attempt.truncated_length == SQL_NO_TOTAL || attempt.truncated_length < 0 ||
        static_cast<size_t>(wanted) > limits.block_bytes / kRowsAtLeast)
      longer.piecewise[c] = true;
    else
      longer.element_bytes[c] = wanted;
  }
}

std::vector<std::string> take_driver_notes(OdbcConnection& connection) {
  // Hands the notes over and leaves the list empty, so each is reported once; the flags beside
  // them stay for later reads.
  return std::exchange(connection.driver_traits().notes, {});
}

table::ResultTable read_result_table(const SourceQuery& query, OdbcConnection& connection, const table::RowProgress& progress,
                              table::MemoryBudget* budget) {
  return read_result_table(query, connection, progress, ReaderLimits{}, budget);
}

}  // namespace quarrow::readers
