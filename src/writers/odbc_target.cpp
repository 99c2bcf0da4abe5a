// The ODBC target (SQL Server through Microsoft's driver; any server with a
// dialect it speaks). Rows go in through one prepared single-row INSERT with
// column-wise parameter arrays, a block of rows per execution, so no
// statement comes near SQL Server's limits of 2100 parameters per request or
// 1000 rows per VALUES list. Each parameter set's status is checked.
#include <algorithm>
#include <memory>

#include "base/failure.h"
#include "base/quoted_text.h"
#include "base/utf8.h"
#include "readers/odbc.h"
#include "readers/odbc_reader.h"
#include "table/cell_text.h"
#include "writers/database_target_session.h"
#include "writers/targets.h"

namespace quarrow::writers {
namespace {

// The status array and the fixed-size value buffers are made for this many rows, so a row's index
// within its block must stay below it.
constexpr size_t kBlockRows = 1000;
// Bound on the text buffers of one block, so long texts give smaller blocks.
constexpr size_t kBlockTextBytes = 32u << 20;
// Longest text bound as a plain (N)VARCHAR parameter; longer ones go as long data.
constexpr size_t kMaxShortText = 4000;

// Each kind picks both the buffer of ParamColumn that put_cell() fills and the C and SQL types
// that bind() declares, so a new kind needs a branch in both.
enum class ParamKind { bigint, floating, bit, timestamp, date, time_text, text };

// Several column types share a binding: the three whole-number types travel as 64-bit integers and
// numeric travels as a double, leaving the server to convert to the column's own type.
ParamKind param_kind(SqlType t) {
  switch (t) {
    case SqlType::bigint:
    case SqlType::smallint:
    case SqlType::integer: return ParamKind::bigint;
    case SqlType::numeric:
    case SqlType::floating: return ParamKind::floating;
    case SqlType::boolean: return ParamKind::bit;
    case SqlType::datetime: return ParamKind::timestamp;
    case SqlType::date: return ParamKind::date;
    case SqlType::time: return ParamKind::time_text;
    case SqlType::text:
    case SqlType::bytes: return ParamKind::text;
  }
  return ParamKind::text;
}

// The buffers of one parameter for one block of rows.
struct ParamColumn {
  ParamKind kind = ParamKind::text;
  // One entry per row: SQL_NULL_DATA for a missing value, otherwise the length in bytes for texts
  // and times. Fixed-size values leave it at 0, since ODBC looks at their entry only for the NULL
  // mark.
  std::vector<SQLLEN> indicator;
  // Of the value buffers only the one that fits `kind` is used. It keeps its size from block to
  // block, so a missing row may hold an old value, which the NULL mark hides.
  std::vector<int64_t> integers;
  std::vector<double> floats;
  std::vector<unsigned char> bits;
  std::vector<SQL_TIMESTAMP_STRUCT> timestamps;
  std::vector<SQL_DATE_STRUCT> dates;
  std::vector<SQLWCHAR> wide;     // fixed width per row
  std::vector<char> narrow;       // times of day, fixed width per row
  size_t width = 1;               // units per row in wide/narrow, terminator included
  // Texts of the block being gathered: UTF-16 units, and where each row's starts.
  std::u16string gathered;
  // Missing values get an entry too, so that index i is row i of the block.
  std::vector<size_t> starts;
  size_t longest = 0;
};

// Fifteen characters and the terminator; bind() declares the parameter as kTimeWidth - 1
// characters for that reason. Times go as text because ODBC's SQL_TIME_STRUCT has no fraction of a
// second.
constexpr size_t kTimeWidth = 16;  // "HH:MM:SS.ffffff" + terminator

// Digits finer than the scale that bind() declares can make a driver refuse the value, so they are
// rounded away here. With 3 digits the unit is 1,000,000 ns: 23:59:59.9996 leaves a remainder of
// 600,000, so 400,000 ns are added and the result is midnight of the next day.
SQL_TIMESTAMP_STRUCT timestamp_of(table::DateTime dt, int fraction_digits) {
  int64_t unit = 1;
  for (int i = fraction_digits; i < 9; ++i) unit *= 10;
  // Round to the column's precision (half away from zero), carrying into seconds.
  const int64_t rem = dt.time.nanos % unit;
  // The rounding works on the whole date-and-time, not on the time of day alone, because a carry
  // can change the date. With 9 digits the unit is 1, the remainder 0, and nothing changes.
  const table::DateTime rounded = table::add_nanos(dt, rem * 2 >= unit ? unit - rem : -rem);
  const table::CivilDate d = table::civil_from_date(table::date_of(rounded));
  const table::CivilTime t = table::civil_from_time(table::time_of(rounded));
  SQL_TIMESTAMP_STRUCT ts{};
  ts.year = static_cast<SQLSMALLINT>(d.year);
  ts.month = static_cast<SQLUSMALLINT>(d.month);
  ts.day = static_cast<SQLUSMALLINT>(d.day);
  ts.hour = static_cast<SQLUSMALLINT>(t.hour);
  ts.minute = static_cast<SQLUSMALLINT>(t.minute);
  ts.second = static_cast<SQLUSMALLINT>(t.second);
  // ODBC counts this field in billionths of a second whatever the column's scale is, so the
  // nanoseconds go in unscaled.
  ts.fraction = static_cast<SQLUINTEGER>(t.nanos);
  return ts;
}

SQL_DATE_STRUCT date_struct_of(table::Date date) {
  const table::CivilDate d = table::civil_from_date(date);
  SQL_DATE_STRUCT s{};
  s.year = static_cast<SQLSMALLINT>(d.year);
  s.month = static_cast<SQLUSMALLINT>(d.month);
  s.day = static_cast<SQLUSMALLINT>(d.day);
  return s;
}

struct OdbcAddress {
  std::string connection_string;  // holds the password: never printed or logged
  // Not owned: sessions keep a reference to the same dialect, so it must outlive the target and
  // its sessions.
  const SqlDialect* dialect;
};

class OdbcSession final : public SqlSession {
 public:
  using Address = OdbcAddress;
  explicit OdbcSession(const Address& a)
      : connection_(readers::OdbcConnection::open(a.connection_string)), dialect_(*a.dialect) {}
  // The connection is a temporary that closes again at once; only the success of opening it
  // matters.
  static void check(const Address& a) { readers::OdbcConnection::open(a.connection_string); }

  const SqlDialect& dialect() const override { return dialect_; }

  void execute(const std::string& sql) override {
    readers::OdbcStatement st(connection_);
    st.execute_direct(sql);
    // A batch can fail in a later statement after the first one succeeded, and that failure shows
    // only when its result is fetched.
    drain_results(st);
  }
  void execute_ignoring_failure(const std::string& sql) noexcept override {
    try {
      execute(sql);
    } catch (const Failure&) {
      // Only ever used to clean up after another failure, which is the one reported.
    }
  }
  void begin() override { connection_.begin_transaction(); }
  void commit() override { connection_.commit(); }
  void rollback() noexcept override { connection_.rollback(); }

  bool table_exists(const std::string& name) override {
    readers::OdbcStatement st(connection_);
    std::u16string query = base::utf16_of_utf8(dialect_.table_exists_query);
    std::u16string value = base::utf16_of_utf8(name);
    // ODBC wants this length in bytes, while SQLExecDirectW below takes its length in characters.
    // Both `value` and `length` are read when the statement executes, not when they are bound, so
    // they must live until then.
    SQLLEN length = static_cast<SQLLEN>(value.size() * sizeof(char16_t));
    st.check(SQLBindParameter(st.get(), 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                              std::max<SQLULEN>(1, value.size()), 0, value.data(), length, &length),
             "SQLBindParameter");
    st.check(SQLExecDirectW(st.get(), reinterpret_cast<SQLWCHAR*>(query.data()),
                            static_cast<SQLINTEGER>(query.size())),
             "SQLExecDirect");
    const SQLRETURN rc = SQLFetch(st.get());
    st.check(rc, "SQLFetch");
    return rc != SQL_NO_DATA;
  }

  // Reads over the session's own connection, so the query also sees what the open transaction has
  // written so far.
  std::vector<std::vector<std::string>> query_texts(const std::string& sql) override {
    return cell_texts(readers::read_result_table(sql, connection_));
  }

  // Prepares the INSERT once, then repeats gather, bind, execute and check for each block. It
  // opens no transaction: when a block fails, the blocks before it have already been executed, and
  // undoing them is up to the caller's rollback.
  void insert_rows(const std::string& table, const TableDefinition& def, const table::ResultTable& rows,
                   const table::RowProgress& progress) override {
    if (rows.empty()) return;
    readers::OdbcStatement st(connection_);
    std::u16string sql = base::utf16_of_utf8(insert_sql(dialect_, table, def));
    st.check(SQLPrepareW(st.get(), reinterpret_cast<SQLWCHAR*>(sql.data()), static_cast<SQLINTEGER>(sql.size())),
             "SQLPrepare");
    // params[k], def.columns[k] and the statement's marker k + 1 belong together throughout.
    std::vector<ParamColumn> params(def.columns.size());
    for (size_t k = 0; k < params.size(); ++k) params[k].kind = param_kind(def.columns[k].type);
    // The statement keeps a pointer to this array for all executions, so it must not be resized
    // after the attribute is set.
    std::vector<SQLUSMALLINT> status(kBlockRows);
    st.check(SQLSetStmtAttr(st.get(), SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0),
             "SQLSetStmtAttr");
    st.check(SQLSetStmtAttr(st.get(), SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0), "SQLSetStmtAttr");

    std::string text;
    std::vector<table::ColumnReader> cells = rows.readers();
    for (size_t first = 0; first < rows.row_count();) {
      const size_t count = gather_block(def, rows, cells, first, params, text);
      // The number is passed in place of a pointer, as ODBC does for integer attributes. It is set
      // anew for each block because the last block, or one cut short by long texts, has fewer
      // rows.
      st.check(SQLSetStmtAttr(st.get(), SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(count), 0),
               "SQLSetStmtAttr");
      // Binding again for each block is needed: the text buffers are laid out anew and may have
      // moved, and their width and even their SQL type depend on the block's longest text.
      for (size_t k = 0; k < params.size(); ++k) bind(st, k, params[k]);
      // Resets the marks of the previous block, so that an entry the driver leaves untouched is
      // not taken for an error of this one.
      std::fill(status.begin(), status.end(), static_cast<SQLUSMALLINT>(SQL_PARAM_UNUSED));
      const SQLRETURN rc = SQLExecute(st.get());
      st.check(rc, "SQLExecute");
      drain_results(st);
      // The statuses are looked at only after all results are drained. The row named in the
      // failure counts from 0 over the whole table: entry 4 of the block that starts at 1000 is
      // row 1004.
      for (size_t i = 0; i < count; ++i)
        if (status[i] == SQL_PARAM_ERROR)
          throw readers::OdbcFailure(readers::odbc_diagnostics(SQL_HANDLE_STMT, st.get()),
                                     "row " + std::to_string(first + i) + " was refused");
      first += count;
      if (progress) progress(first);
    }
  }

 private:
  // Drivers may report later parameter sets' failures only as further results.
  static void drain_results(readers::OdbcStatement& st) {
    for (;;) {
      const SQLRETURN rc = SQLMoreResults(st.get());
      // The loop ends here only once the driver has no further result, which also leaves the
      // statement free to execute the next block.
      if (rc == SQL_NO_DATA) return;
      st.check(rc, "SQLMoreResults");
    }
  }

  // Fills the buffers with rows from `first`; returns how many rows they hold.
  size_t gather_block(const TableDefinition& def, const table::ResultTable& rows,
                      std::vector<table::ColumnReader>& cells, size_t first, std::vector<ParamColumn>& params,
                      std::string& text) const {
    const size_t most = std::min(kBlockRows, rows.row_count() - first);
    for (ParamColumn& p : params) {
      // Clears the NULL marks of the previous block; put_cell() writes an entry only for missing
      // values, texts and times.
      p.indicator.assign(most, 0);
      p.gathered.clear();
      p.starts.clear();
      p.longest = 0;
    }
    size_t count = 0;
    for (; count < most; ++count) {
      const size_t r = first + count;
      size_t text_bytes = 0;
      for (size_t k = 0; k < params.size(); ++k) {
        ParamColumn& p = params[k];
        const ColumnDefinition& cd = def.columns[k];
        // A column without a source holds the row number. It goes straight to the integer buffer
        // whatever `kind` says, so its type must be one that param_kind() maps to bigint.
        if (!cd.source) {
          put_integer(p, count, rows.rownumbers()[r]);
          continue;
        }
        put_cell(p, count, cells[*cd.source].at(r), text);
        // Counts the fixed-width layout that finish_texts() makes, not the sum of the texts: with
        // two-byte units, a longest text of 99 units over 10 rows counts as 100 * 2 * 10 = 2,000
        // bytes, however short the other nine are.
        if (p.kind == ParamKind::text) text_bytes += (p.longest + 1) * sizeof(SQLWCHAR) * (count + 1);
      }
      // The test for count > 0 lets a single row above the bound go as a block of its own. Without
      // it the block would be empty and insert_rows() would never advance.
      if (text_bytes > kBlockTextBytes && count > 0) break;  // this row starts the next block
    }
    for (ParamColumn& p : params) finish_texts(p, count);
    return count;
  }

  static void put_integer(ParamColumn& p, size_t i, int64_t v) {
    // Sized for a full block at the first value, so later rows and blocks need no new allocation.
    if (p.integers.size() < kBlockRows) p.integers.resize(kBlockRows);
    p.integers[i] = v;
  }

  // The member of the cell that is read follows from the column's SQL type, not from the cell's
  // own type, so outside text columns a cell must already hold the type its column was defined
  // with.
  void put_cell(ParamColumn& p, size_t i, const table::Cell& c, std::string& text) const {
    if (p.kind == ParamKind::text) {
      // Comes before the test for a missing value, because finish_texts() finds each row's text by
      // its position in `starts`.
      p.starts.push_back(p.gathered.size());
      if (c.missing()) {
        p.indicator[i] = SQL_NULL_DATA;
        return;
      }
      text.clear();
      append_cell_text(text, c);
      const size_t before = p.gathered.size();
      p.gathered += base::utf16_of_utf8(text);
      // Measured in UTF-16 units, so a character beyond U+FFFF counts as two.
      p.longest = std::max(p.longest, p.gathered.size() - before);
      return;
    }
    if (c.missing()) {
      p.indicator[i] = SQL_NULL_DATA;
      return;
    }
    switch (p.kind) {
      case ParamKind::bigint: put_integer(p, i, c.integer); return;
      case ParamKind::floating:
        if (p.floats.size() < kBlockRows) p.floats.resize(kBlockRows);
        p.floats[i] = c.floating;
        return;
      case ParamKind::bit:
        if (p.bits.size() < kBlockRows) p.bits.resize(kBlockRows);
        p.bits[i] = c.boolean ? 1 : 0;
        return;
      case ParamKind::timestamp:
        if (p.timestamps.size() < kBlockRows) p.timestamps.resize(kBlockRows);
        p.timestamps[i] = timestamp_of(c.datetime, dialect_.datetime_fraction_digits);
        return;
      case ParamKind::date:
        if (p.dates.size() < kBlockRows) p.dates.resize(kBlockRows);
        p.dates[i] = date_struct_of(c.date);
        return;
      case ParamKind::time_text: {
        if (p.narrow.size() < kBlockRows * kTimeWidth) p.narrow.resize(kBlockRows * kTimeWidth);
        text.clear();
        table::append_time(text, c.time, 6);
        std::copy(text.begin(), text.end(), p.narrow.begin() + static_cast<std::ptrdiff_t>(i * kTimeWidth));
        p.narrow[i * kTimeWidth + text.size()] = '\0';
        // The length leaves out the terminator: 15 for a time with six fraction digits.
        p.indicator[i] = static_cast<SQLLEN>(text.size());
        return;
      }
      case ParamKind::text: return;
    }
  }

  // Lays the gathered texts out in fixed-width rows, as parameter arrays need.
  static void finish_texts(ParamColumn& p, size_t count) {
    if (p.kind != ParamKind::text) return;
    // One unit more than the longest text, so each row ends in a zero unit; assign() fills the
    // rest of the shorter rows with zeros.
    p.width = p.longest + 1;
    p.wide.assign(count * p.width, 0);
    for (size_t i = 0; i < count; ++i) {
      if (p.indicator[i] == SQL_NULL_DATA) continue;
      const size_t begin = p.starts[i];
      // A text ends where the next row's begins. If gather_block() stopped at a row that did not
      // fit, that row's start is still in `starts` and closes the last row kept; otherwise the end
      // of `gathered` does.
      const size_t end = i + 1 < p.starts.size() ? p.starts[i + 1] : p.gathered.size();
      std::copy(p.gathered.begin() + static_cast<std::ptrdiff_t>(begin),
                p.gathered.begin() + static_cast<std::ptrdiff_t>(end),
                p.wide.begin() + static_cast<std::ptrdiff_t>(i * p.width));
      p.indicator[i] = static_cast<SQLLEN>((end - begin) * sizeof(SQLWCHAR));
    }
  }

  // Only hands over addresses: the driver reads the buffers during SQLExecute, so they must stay
  // in place until then.
  void bind(readers::OdbcStatement& st, size_t k, ParamColumn& p) const {
    const auto n = static_cast<SQLUSMALLINT>(k + 1);
    SQLRETURN rc = SQL_SUCCESS;
    switch (p.kind) {
      case ParamKind::bigint:
        // A column whose values have all been missing so far never got its buffer from put_cell().
        // Sizing it here gives the driver a real array; the NULL marks keep its contents from
        // being used. The other fixed-size kinds do the same.
        if (p.integers.size() < kBlockRows) p.integers.resize(kBlockRows);
        rc = SQLBindParameter(st.get(), n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, p.integers.data(),
                              sizeof(int64_t), p.indicator.data());
        break;
      case ParamKind::floating:
        if (p.floats.size() < kBlockRows) p.floats.resize(kBlockRows);
        rc = SQLBindParameter(st.get(), n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, p.floats.data(),
                              sizeof(double), p.indicator.data());
        break;
      case ParamKind::bit:
        if (p.bits.size() < kBlockRows) p.bits.resize(kBlockRows);
        rc = SQLBindParameter(st.get(), n, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 1, 0, p.bits.data(), 1,
                              p.indicator.data());
        break;
      case ParamKind::timestamp: {
        if (p.timestamps.size() < kBlockRows) p.timestamps.resize(kBlockRows);
        const auto digits = static_cast<SQLSMALLINT>(dialect_.datetime_fraction_digits);
        // The column size is the length of the value as text: "YYYY-MM-DD hh:mm:ss" has 19
        // characters, and a fraction adds the point and its digits, so 3 digits give 23 and 7 give
        // 27.
        const SQLULEN size = digits > 0 ? static_cast<SQLULEN>(20 + digits) : 19;
        rc = SQLBindParameter(st.get(), n, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, size, digits,
                              p.timestamps.data(), sizeof(SQL_TIMESTAMP_STRUCT), p.indicator.data());
        break;
      }
      case ParamKind::date:
        if (p.dates.size() < kBlockRows) p.dates.resize(kBlockRows);
        rc = SQLBindParameter(st.get(), n, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, p.dates.data(),
                              sizeof(SQL_DATE_STRUCT), p.indicator.data());
        break;
      case ParamKind::time_text:
        if (p.narrow.size() < kBlockRows * kTimeWidth) p.narrow.resize(kBlockRows * kTimeWidth);
        rc = SQLBindParameter(st.get(), n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, kTimeWidth - 1, 0,
                              p.narrow.data(), kTimeWidth, p.indicator.data());
        break;
      case ParamKind::text: {
        if (p.wide.empty()) p.wide.assign(p.width, 0);
        const SQLSMALLINT type = p.longest > kMaxShortText ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
        // The declared size is at least 1 because a size of 0 is not valid for a text parameter,
        // and a block of empty or missing texts has a longest of 0. The width per row, unlike that
        // size, is in bytes and includes the terminator.
        rc = SQLBindParameter(st.get(), n, SQL_PARAM_INPUT, SQL_C_WCHAR, type, std::max<SQLULEN>(1, p.longest), 0,
                              p.wide.data(), static_cast<SQLLEN>(p.width * sizeof(SQLWCHAR)), p.indicator.data());
        break;
      }
    }
    st.check(rc, "SQLBindParameter");
  }

  // Statements are locals of the methods above, so they are gone before the connection they belong
  // to closes.
  readers::OdbcConnection connection_;
  const SqlDialect& dialect_;
};

}  // namespace

std::string sqlserver_driver_missing_text(std::string_view driver) {
  return "the ODBC driver \"" + std::string(driver) +
         "\" is not installed: the SQL Server target needs it, of the same kind as Quarrow (64-bit or 32-bit); "
         "Microsoft ships \"ODBC Driver 17 for SQL Server\" (msodbcsql17) for Windows and Linux";
}

// The values are quoted because a bare semicolon in one, such as in a password, would end its
// attribute and start another. The result contains the password, so it must not reach a message or
// a log.
std::string sqlserver_connection_string(const OdbcTargetAddress& a) {
  return "DRIVER=" + base::quoted_text(a.driver, '{', '}') + ";SERVER=" + readers::odbc_quote_value(a.server) +
         ";DATABASE=" + readers::odbc_quote_value(a.database) + ";UID=" + readers::odbc_quote_value(a.user) +
         ";PWD=" + readers::odbc_quote_value(a.password) + ";";
}

std::unique_ptr<DatabaseTarget> make_sqlserver_target(const OdbcTargetAddress& address, TargetNote note) {
  // Tested before any connection is tried, so that a missing driver is reported with advice on
  // what to install.
  if (!readers::odbc_driver_installed(address.driver)) throw Failure(sqlserver_driver_missing_text(address.driver));
  return make_odbc_target(sqlserver_connection_string(address), kSqlServerDialect, std::move(note));
}

std::unique_ptr<DatabaseTarget> make_odbc_target(std::string connection_string, const SqlDialect& dialect,
                                                 TargetNote note) {
  // Only the dialect's address is stored, so a caller must pass one that outlives the target, not
  // a temporary.
  return std::make_unique<SessionTarget<OdbcSession>>(OdbcAddress{std::move(connection_string), &dialect},
                                                      std::move(note));
}

}  // namespace quarrow::writers
