// read_result_table against real drivers: the demo company through the SQLite
// ODBC driver, and MariaDB's ODBC driver against the test server for decimals
// and full precision.
#include "readers/odbc_reader.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/platform.h"
#include "readers/odbc_cells.h"
#include "readers/odbc_reader_limits.h"
#include "support/demo_company.h"
#include "source_tables.h"
#include "table/cell_text.h"

namespace quarrow::readers {
namespace {

using readers::OdbcConnection;


// Checks that query results become ResultTables with the right kinds, cells and row numbers,
// whichever fetch path the ReaderLimits select. Tests on the demo company each open their own
// connection; the full comparison also reads the same rows through DirectSqlite and walks both
// results in step, so SQLite's stored values decide what is right. The converter test needs no
// connection and feeds field structs straight to a CellConverter. Tests on the MariaDbReader
// fixture are skipped unless environment variables name a server. The remaining tests cover how
// query values reach the source, and how a read that yields no row is cancelled while its
// connection stays usable.
OdbcConnection open_demo() {
  return OdbcConnection::open(quarrow::test_support::demo_company().connection_string());
}

// The company file read directly with SQLite, as the reference.
class DirectSqlite {
 public:
  DirectSqlite() {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(base::utf8_of(quarrow::test_support::demo_company().database).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // The handle passes to db_ at once, so the destructor closes it.
    db_.reset(raw);
  }
  // Owns one prepared statement and finalizes it on destruction. It must go before the
  // DirectSqlite that made it, because sqlite3_close refuses to close a database with unfinalized
  // statements; declaring the statement after the DirectSqlite in the same scope gives that order.
  struct Statement {
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> handle{nullptr, &sqlite3_finalize};
    sqlite3_stmt* get() const { return handle.get(); }
  };
  // Returns a statement not yet stepped, so the caller must call sqlite3_step before reading a
  // column. A failed prepare is recorded with the SQL text but does not stop the test, and the
  // Statement returned then holds a null handle.
  Statement prepare(const std::string& sql) const {
    sqlite3_stmt* raw = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr), SQLITE_OK) << sql;
    Statement s;
    s.handle.reset(raw);
    return s;
  }

 private:
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db_{nullptr, &sqlite3_close};
};

// Takes the length from sqlite3_column_bytes, so a text with embedded zero bytes is copied whole.
// The text pointer is fetched first, since that call may convert the value to UTF-8 and the byte
// count must be the converted one. NULL gives an empty string, so callers that need to tell the
// two apart must check the column type first.
std::string text_of(sqlite3_stmt* s, int column) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, column))) : std::string();
}

// A stored timestamp text with its fraction widened to nine digits.
std::string nine_digit_stamp(std::string stored) {
  // A stamp without a fraction has 19 characters, so it gets its point here. Padding then goes to
  // 29 = 19 + 1 + 9: "2024-01-31 10:20:30.5" has 21 characters and gains eight zeros.
  if (stored.size() == 19) stored += '.';
  stored.resize(29, '0');
  return stored;
}

// The kind a column must get from its declared type and its values.
table::ColumnKind expected_kind(const std::string& declared, size_t rows, size_t nulls) {
  // Without a single value there is nothing to take a kind from, whatever the declared type; this
  // must come before the checks of the type.
  if (rows == 0 || nulls == rows) return table::ColumnKind::general;
  // One NULL is enough to turn a column of whole numbers into a floating one, as the integer kind
  // is expected only where every row has a value.
  if (declared == "INTEGER") return nulls ? table::ColumnKind::floating : table::ColumnKind::integer;
  if (declared == "DOUBLE") return table::ColumnKind::floating;
  // Booleans have no floating form to fall back on, so a BIT column with a NULL is expected to be
  // general, its cells still boolean.
  if (declared == "BIT") return nulls ? table::ColumnKind::general : table::ColumnKind::boolean;
  if (declared == "TIMESTAMP") return table::ColumnKind::datetime;
  return table::ColumnKind::general;  // VARCHAR(n), TEXT, DATE, TIME
}

// Checks one cell read through ODBC against the stored value.
void expect_same_cell(const table::Cell& cell, const std::string& declared, sqlite3_stmt* s, int column,
                      const std::string& where) {
  // The type is asked before any sqlite3_column_ call that could convert the value, since SQLite
  // leaves the reported type undefined after a conversion.
  if (sqlite3_column_type(s, column) == SQLITE_NULL) {
    EXPECT_TRUE(cell.missing()) << where;
    return;
  }
  // A failed ASSERT leaves only this function, not the test: the caller goes on to the next cell,
  // so one run can report several bad cells.
  ASSERT_FALSE(cell.missing()) << where;
  std::string text;
  if (declared == "INTEGER") {
    const int64_t stored = sqlite3_column_int64(s, column);
    // An INTEGER column that has NULLs elsewhere is read as floating, so its whole numbers arrive
    // as doubles and the stored value is converted before the comparison.
    if (cell.type == table::CellType::floating)
      EXPECT_EQ(cell.floating, static_cast<double>(stored)) << where;
    else
      EXPECT_EQ(cell.integer, stored) << where;
  } else if (declared == "DOUBLE") {
    ASSERT_EQ(cell.type, table::CellType::floating) << where;
    // The tolerance is relative: rounding to 15 digits moves a value by at most 5 parts in 10^15,
    // half of what is allowed. For a stored 0 the tolerance is 0 too, so the cell must be exactly
    // 0.
    const double stored = sqlite3_column_double(s, column);
    // This driver rounds doubles to 15 significant digits.
    EXPECT_NEAR(cell.floating, stored, std::abs(stored) * 1e-14) << where;
  } else if (declared == "BIT") {
    ASSERT_EQ(cell.type, table::CellType::boolean) << where;
    EXPECT_EQ(cell.boolean, sqlite3_column_int64(s, column) != 0) << where;
  } else if (declared == "DATE") {
    ASSERT_EQ(cell.type, table::CellType::date) << where;
    table::append_date(text, cell.date);
    EXPECT_EQ(text, text_of(s, column)) << where;
  } else if (declared == "TIME") {
    ASSERT_EQ(cell.type, table::CellType::time) << where;
    // Zero fraction digits, so the text has the form HH:MM:SS and the stored time must have no
    // fraction either.
    table::append_time(text, cell.time, 0);
    EXPECT_EQ(text, text_of(s, column)) << where;
  } else if (declared == "TIMESTAMP") {
    ASSERT_EQ(cell.type, table::CellType::datetime) << where;
    // Nine digits are always written here, which is why the stored text is widened to nine before
    // the two are compared.
    table::append_datetime(text, cell.datetime, 9);
    EXPECT_EQ(text, nine_digit_stamp(text_of(s, column))) << where;
  } else {
    ASSERT_EQ(cell.type, table::CellType::text) << where;
    EXPECT_EQ(cell.text, text_of(s, column)) << where;
  }
}

// Every table, every column, every cell: names and kinds as the table of
// column kinds gives them, values as stored, rows numbered from 0.
std::string fmt_stamp(const SQL_TIMESTAMP_STRUCT& ts) {
  // Large enough for any field values, not just valid ones: a six-character year, five fields of
  // up to five digits, a ten-digit fraction and six separators make 47 characters plus the
  // terminator.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%09u", ts.year, ts.month, ts.day, ts.hour, ts.minute,
                ts.second, static_cast<unsigned>(ts.fraction));
  return buf;
}

// The fields a driver hands over for a date or timestamp: a real value
// becomes that value; fields that name no day or time (month or day 0, a day
// the month lacks, hour 24) stay the text of the fields as given, never
// another date, and the converter tells the first of them.
TEST(OdbcCells, DateAndTimestampFieldsThatAreNoCalendarValueStayTheirText) {
  // The same fields are given to the converter twice, as a timestamp and, cut to year, month and
  // day, as a date. The last field of ts is the fraction in nanoseconds.
  struct Case {
    SQL_TIMESTAMP_STRUCT ts;
    const char* kept;  // nullptr: a real value
  };
  // The kept texts also fix how a fraction is written: none for 0, six digits for half a second
  // (.500000), nine where six would lose the value (7 ns gives .000000007). The real values
  // include a leap day and the first and last days of the years 1 to 9999.
  const Case cases[] = {
      {{2024, 0, 0, 0, 0, 0, 0}, "2024-00-00 00:00:00"},
      {{2024, 2, 0, 12, 0, 0, 0}, "2024-02-00 12:00:00"},
      {{2023, 2, 29, 0, 0, 0, 0}, "2023-02-29 00:00:00"},
      {{2024, 4, 31, 8, 30, 0, 500'000'000}, "2024-04-31 08:30:00.500000"},
      {{2024, 1, 31, 24, 0, 0, 0}, "2024-01-31 24:00:00"},
      {{2024, 1, 31, 23, 60, 0, 7}, "2024-01-31 23:60:00.000000007"},
      {{2024, 2, 29, 23, 59, 59, 999'999'999}, nullptr},
      {{1, 1, 1, 0, 0, 0, 0}, nullptr},
      {{9999, 12, 31, 23, 59, 59, 999'999'999}, nullptr},
  };
  for (const Case& c : cases) {
    // A new converter for each case, so that a text kept from one case cannot show up in the next.
    odbc_cells::CellConverter converter;
    table::ColumnBuilder stamps("TS"), dates("D");
    converter.append(odbc_cells::Fetch::timestamp, reinterpret_cast<const char*>(&c.ts), sizeof c.ts, stamps);
    const SQL_DATE_STRUCT d{c.ts.year, c.ts.month, c.ts.day};
    // Must be taken between the two appends, because the converter holds on to the first such
    // text. Taking it also clears it: for 2024-01-31 24:00:00 the timestamp leaves a text, yet the
    // date appended next must report none.
    const std::string kept_stamp = converter.take_no_calendar_value();
    converter.append(odbc_cells::Fetch::date, reinterpret_cast<const char*>(&d), sizeof d, dates);
    const std::string kept_date = converter.take_no_calendar_value();
    const table::Column stamp = std::move(stamps).finish(), date = std::move(dates).finish();
    if (!c.kept) {
      EXPECT_TRUE(kept_stamp.empty() && kept_date.empty());
      EXPECT_EQ(stamp.kind(), table::ColumnKind::datetime);
      std::string text;
      table::append_datetime(text, table::ColumnReader(stamp).datetime_at(0), 9);
      EXPECT_EQ(text, fmt_stamp(c.ts));
      continue;
    }
    EXPECT_EQ(table::ColumnReader(stamp).at(0).type, table::CellType::text) << c.kept;
    EXPECT_EQ(table::ColumnReader(stamp).at(0).text, c.kept);
    EXPECT_EQ(kept_stamp, c.kept);
    // The date part is the first ten characters: "2024-02-00 12:00:00" gives "2024-02-00".
    const std::string day = std::string(c.kept).substr(0, 10);
    // A timestamp can be wrong only in its time. With hour 24 or minute 60 on 2024-01-31 the
    // timestamp stays text, while the date from the same fields is real and must become a date
    // cell.
    const bool real_day = table::is_calendar_date(c.ts.year, c.ts.month, c.ts.day);
    EXPECT_EQ(table::ColumnReader(date).at(0).type, real_day ? table::CellType::date : table::CellType::text) << day;
    if (!real_day) {
      EXPECT_EQ(table::ColumnReader(date).at(0).text, day);
    }
    EXPECT_EQ(kept_date, real_day ? "" : day);
  }
}

// Reads each table twice, through ODBC and directly, and compares them row by row. Neither query
// has an ORDER BY, so the comparison relies on SQLite giving both reads the same row order.
TEST(OdbcReader, EverySourceTableReadsWithItsKindsAndValues) {
  OdbcConnection connection = open_demo();
  DirectSqlite direct;
  for (const char* name : kSourceTables) {
    SCOPED_TRACE(name);
    const std::string table_name = name;
    const table::ResultTable table = read_result_table("SELECT * FROM " + table_name, connection);

    std::vector<std::string> columns, declared;
    {
      auto info = direct.prepare("PRAGMA table_info(" + table_name + ")");
      while (sqlite3_step(info.get()) == SQLITE_ROW) {
        columns.push_back(text_of(info.get(), 1));
        std::string type = text_of(info.get(), 2);
        // Drops the length, so that VARCHAR(20) and VARCHAR(60) are one declared type to the
        // helpers.
        declared.push_back(type.starts_with("VARCHAR") ? "VARCHAR" : type);
      }
    }
    ASSERT_EQ(table.column_count(), columns.size());
    auto rows = direct.prepare("SELECT * FROM " + table_name);
    size_t row = 0;
    std::vector<size_t> nulls(columns.size());
    while (sqlite3_step(rows.get()) == SQLITE_ROW) {
      // Checked before the row is used, so a result that is too short ends the test instead of
      // being read past its end. A result that is too long is caught by the row count after the
      // loop.
      ASSERT_LT(row, table.row_count());
      for (size_t c = 0; c < columns.size(); ++c) {
        const int column = static_cast<int>(c);
        // Adds 1 for a NULL and 0 otherwise. The count has to be complete before a kind can be
        // predicted, so kinds are checked only after the last row.
        nulls[c] += sqlite3_column_type(rows.get(), column) == SQLITE_NULL;
        expect_same_cell(table::ColumnReader(table.columns()[c]).at(row), declared[c], rows.get(), column,
                         columns[c] + " row " + std::to_string(row));
      }
      ++row;
    }
    ASSERT_EQ(table.row_count(), row);
    for (size_t c = 0; c < columns.size(); ++c) {
      EXPECT_EQ(table.columns()[c].name(), columns[c]);
      EXPECT_EQ(table.columns()[c].kind(), expected_kind(declared[c], row, nulls[c])) << columns[c];
    }
    EXPECT_EQ(table.rownumbers(), table::sequential_rownumbers(row));
  }
}

// Row 4 holds the only NULL of DEPT_NUMBER. Its neighbour at row 5 shows that a missing value does
// not shift the values after it, and that 7 arrives as 7.0.
TEST(OdbcReader, WholeNumbersWithOneMissingValueAreFloating) {
  OdbcConnection connection = open_demo();
  const table::ResultTable table = read_result_table("SELECT STOCK_CODE, DEPT_NUMBER FROM STOCK", connection);
  const table::Column& dept = table.columns()[1];
  ASSERT_EQ(dept.kind(), table::ColumnKind::floating);
  EXPECT_TRUE(dept.is_missing(4));
  EXPECT_EQ(table::ColumnReader(dept).floating_at(5), 7.0);
  size_t missing = 0;
  for (size_t r = 0; r < dept.size(); ++r) missing += dept.is_missing(r);
  EXPECT_EQ(missing, 1u);
}

TEST(OdbcReader, EmptyResultsHaveGeneralColumns) {
  OdbcConnection connection = open_demo();
  // Two ways to get no rows: a table that has none and a condition that is never true.
  for (const char* query : {"SELECT * FROM PROJECT_BUDGET", "SELECT * FROM STOCK WHERE 1 = 0"}) {
    SCOPED_TRACE(query);
    const table::ResultTable table = read_result_table(query, connection);
    EXPECT_TRUE(table.empty());
    // Columns must be described even without rows; this also keeps the loop below from passing
    // over an empty list.
    ASSERT_GT(table.column_count(), 4u);
    for (const table::Column& c : table.columns()) EXPECT_EQ(c.kind(), table::ColumnKind::general) << c.name();
  }
}

TEST(OdbcReader, RepeatedColumnNamesAreKeptInOrder) {
  OdbcConnection connection = open_demo();
  const table::ResultTable table = read_result_table(
      "SELECT * FROM INVOICE_ITEM JOIN INVOICE ON INVOICE.INVOICE_NUMBER=INVOICE_ITEM.INVOICE_NUMBER", connection);
  EXPECT_EQ(table.count_columns("INVOICE_NUMBER"), 2u);
  EXPECT_EQ(table.count_columns("RECORD_MODIFY_DATE"), 2u);
  EXPECT_EQ(table.columns()[0].name(), "ITEM_ID");
  EXPECT_EQ(table.columns()[1].name(), "INVOICE_NUMBER");
  // SELECT * lists the columns of INVOICE_ITEM first, then those of INVOICE. Position 1 is
  // therefore the item's own INVOICE_NUMBER and position 16 the one from INVOICE, under the same
  // unaltered name.
  EXPECT_EQ(table.columns()[16].name(), "INVOICE_NUMBER");
  EXPECT_EQ(table.columns()[16].kind(), table::ColumnKind::integer);
}

TEST(OdbcReader, NonAsciiAndAwkwardTextsSurviveByteForByte) {
  OdbcConnection connection = open_demo();
  const table::ResultTable table = read_result_table("SELECT DESCRIPTION FROM STOCK WHERE STOCK_CODE <= 'PROD00010'",
                                              connection);
  // Listed in the order the rows arrive, as they are compared by position. Some literals are split
  // because a hex escape takes every hex digit after it: without the break, \xAC followed by 12
  // would be read as one escape, and so would \xB8 followed by the b of "bing".
  const std::vector<std::string> expected = {
      "Caf\xC3\xA9 cr\xC3\xA8me, grande",
      "Price \xE2\x82\xAC" "12,50 each",
      "Party pack \xF0\x9F\x8E\x89 with \xC3\xA9mojis",
      "He said \"hello\", then 'left'",
      "Tab\tseparated\ttext",
      "Line one\nLine two\r\nLine three",
      "C:\\Sage\\ACCDATA\\ path\\with\\backslashes",
      "Half/Half 1/2\" pipe, 3/4' bend",
      "<b>Fish & Chips</b> & <i>peas</i>",
      "\xC3\x86r\xC3\xB8sk\xC3\xB8" "bing Stra\xC3\x9F" "e \xE2\x80\x94 Z\xC3\xBCrich \xC2\xBD"};
  ASSERT_EQ(table.row_count(), expected.size());
  for (size_t r = 0; r < expected.size(); ++r) EXPECT_EQ(table::ColumnReader(table.columns()[0]).at(r).text, expected[r]) << r;
}

// Mixes characters of two, three and four UTF-8 bytes, so a piecewise read can break inside one.
// 49,999 pairs of 5 bytes plus a last 6 bytes make 250,001 bytes; the emoji also needs two units
// in UTF-16, so the number of characters, bytes and UTF-16 units all differ.
std::string long_text() {
  std::string text;
  for (int i = 0; i < 49999; ++i) text += "\xC3\xA9\xE2\x82\xAC";  // é€
  return text + "\xC3\xA9\xF0\x9F\x8E\x89";                        // é🎉: 100,000 characters
}

TEST(OdbcReader, LongTextsAreReadWhole) {
  OdbcConnection connection = open_demo();
  const std::string expected = long_text();
  // A TEXT column (of no declared length) and an expression whose declared
  // length the value exceeds: both come back whole; the second read again,
  // its column piecewise (by default, a block too small to hold the value
  // for enough rows) or bound with room for the value (a larger block).
  struct Case {
    const char* name;
    ReaderLimits limits;
  };
  // An empty ReaderLimits keeps the defaults; the second case raises only the block size, to
  // 67,108,864 bytes.
  const Case cases[] = {{"by default", {}}, {"with a larger block", {.block_bytes = size_t{64} << 20}}};
  const char* const queries[] = {
      "SELECT STOCK_CODE, WEB_DETAILS, SALES_PRICE FROM STOCK WHERE STOCK_CODE = 'PROD00001'",
      "SELECT STOCK_CODE, CAST(WEB_DETAILS AS VARCHAR(20)), SALES_PRICE FROM STOCK WHERE STOCK_CODE = 'PROD00001'"};
  for (const Case& c : cases) {
    for (const char* query : queries) {
      SCOPED_TRACE(std::string(query) + ", " + c.name);
      const table::ResultTable table = read_result_table(query, connection, {}, c.limits);
      ASSERT_EQ(table.row_count(), 1u);
      EXPECT_EQ(table::ColumnReader(table.columns()[0]).at(0).text, "PROD00001");
      // The size is compared on its own first, which gives a short message for a truncated text.
      // The full comparison uses EXPECT_TRUE, so a mismatch does not print two texts of 250,001
      // bytes.
      EXPECT_EQ(table::ColumnReader(table.columns()[1]).at(0).text.size(), expected.size());
      EXPECT_TRUE(table::ColumnReader(table.columns()[1]).at(0).text == expected);
      // The column after the long text is checked too, since it must still be read properly once
      // the text has been fetched.
      EXPECT_EQ(table.columns()[2].kind(), table::ColumnKind::floating);
    }
  }
}

TEST(OdbcReader, QueryFailureCarriesTheDriversDiagnostics) {
  OdbcConnection connection = open_demo();
  try {
    read_result_table("SELECT * FROM NO_SUCH_TABLE", connection);
    // Reached only if the read did not throw; it ends the test there.
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    const std::string text = failure.what();
    // The message starts with the SQLSTATE in brackets, followed by the driver's own words, which
    // must name the missing table.
    EXPECT_TRUE(text.starts_with("[HY000] ")) << text;
    EXPECT_NE(text.find("no such table: NO_SUCH_TABLE"), std::string::npos) << text;
  }
  // The connection stays usable.
  EXPECT_EQ(read_result_table("SELECT * FROM FUND", connection).row_count(), 4u);
}


// Row by row (as for a driver without block cursors), odd block sizes that
// end mid-table, and piecewise reads give the same table as the default.
TEST(OdbcReader, EveryFetchPathGivesTheSameTable) {
  OdbcConnection connection = open_demo();
  // Texts, numbers, dates, timestamps and NULLs, read in blocks by default;
  // the join adds STOCK's TEXT column, which makes the read go row by row.
  const std::string blocks = "SELECT * FROM INVOICE_ITEM";
  const std::string with_text = blocks + " JOIN STOCK ON STOCK.STOCK_CODE = INVOICE_ITEM.STOCK_CODE";
  struct Case {
    const char* name;
    // A reference, not a copy: the loop below tells the two queries apart by address. Each case
    // must therefore name blocks or with_text itself, and both strings must outlive the cases.
    const std::string& query;
    ReaderLimits limits;
  };
  // Each case changes one limit and leaves the rest at their defaults, so a difference points to
  // one fetch path. A budget of 1 byte is less than any row needs, and the read must still go
  // forward a row at a time.
  const Case cases[] = {
      {"row by row", blocks, {.max_block_rows = 1}},
      {"blocks of 7", blocks, {.max_block_rows = 7}},
      {"a budget of one row", blocks, {.block_bytes = 1}},
      {"texts read piecewise", blocks, {.long_column_chars = 10}},
      {"SQLGetData from the first piecewise column on", with_text, {.bind_after_long_columns = false}},
  };
  const table::ResultTable reference = read_result_table(blocks, connection);
  // Makes sure the table is long enough for the small blocks to need many fetches: at 7 rows each,
  // more than 2,000 rows take at least 286.
  ASSERT_GT(reference.row_count(), 2000u);
  const table::ResultTable joined = read_result_table(with_text, connection);  // binds around the TEXT column
  // Equal counts show that every invoice line found its stock row and none was doubled, so the
  // joined table is as long a test as the plain one.
  ASSERT_EQ(joined.row_count(), reference.row_count());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares addresses, not texts, to pick the default read of the same query.
    const table::ResultTable& expected = &c.query == &blocks ? reference : joined;
    EXPECT_TRUE(same_tables(read_result_table(c.query, connection, {}, c.limits), expected));
  }
}

TEST(OdbcReader, ReportsProgressAsRowsArrive) {
  OdbcConnection connection = open_demo();
  std::vector<size_t> seen;
  const table::ResultTable table =
      read_result_table("SELECT * FROM AUDIT_SPLIT", connection, [&](size_t rows) { seen.push_back(rows); });
  // More than one report is required, so a single call at the end would fail. The counts are
  // running totals: they may not fall, and the last must be the number of rows in the table.
  ASSERT_GT(seen.size(), 1u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), table.row_count());
}

// ---- MariaDB's ODBC driver: real DECIMAL columns and full precision ----

std::optional<std::string> mariadb_connection_string() {
  const char* port = std::getenv("QUARROW_TEST_MARIADB_PORT");
  const char* user = std::getenv("QUARROW_TEST_MARIADB_USER");
  const char* password = std::getenv("QUARROW_TEST_MARIADB_PASSWORD");
  // Port and user are required, and without either the tests are skipped. A missing password is
  // allowed and is sent as an empty one.
  if (!port || !user) return std::nullopt;
  quarrow::test_support::demo_company();  // the private odbcinst.ini names the "MariaDB" driver
  // The values from the environment are quoted, so that a character with a meaning in connection
  // strings, such as a semicolon in the password, stays part of its value.
  return "DRIVER={MariaDB};SERVER=127.0.0.1;PORT=" + readers::odbc_quote_value(port) +
         ";UID=" + readers::odbc_quote_value(user) + ";PWD=" + readers::odbc_quote_value(password ? password : "") +
         ";CHARSET=utf8mb4;";
}

// Opens a new connection for each test. The skip in SetUp keeps the test body from running, so a
// body may dereference connection_ without checking it.
class MariaDbReader : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto connection_string = mariadb_connection_string();
    if (!connection_string) GTEST_SKIP() << "QUARROW_TEST_MARIADB_PORT and _USER not set";
    connection_.emplace(OdbcConnection::open(*connection_string));
  }
  // Optional because a connection comes only from OdbcConnection::open, which can run only once
  // SetUp has the connection string.
  std::optional<OdbcConnection> connection_;
};

TEST_F(MariaDbReader, DecimalsAndDoublesBecomeTheNearestDoubles) {
  const table::ResultTable table = read_result_table(
      "SELECT CAST('10.00' AS DECIMAL(10,2)) AS d1, CAST('1.50' AS DECIMAL(10,2)) AS d2,"
      " CAST('-12345678901234.5678' AS DECIMAL(30,4)) AS d3, 0.1e0 + 0.2e0 AS sum,"
      " CAST(1.2345678901234567e0 AS DOUBLE) AS precise, CAST(9007199254740993 AS SIGNED) AS big",
      *connection_);
  ASSERT_EQ(table.row_count(), 1u);
  const auto& c = table.columns();
  // The first five columns, three DECIMALs and two doubles, must be floating; the sixth is a whole
  // number and is checked apart.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(c[i].kind(), table::ColumnKind::floating) << c[i].name();
  EXPECT_EQ(table::ColumnReader(c[0]).floating_at(0), 10.0);
  EXPECT_EQ(table::ColumnReader(c[1]).floating_at(0), 1.5);
  // Exact equality is meant: the compiler turns this literal into the nearest double, and the
  // reader must arrive at the same one from the decimal's digits.
  EXPECT_EQ(table::ColumnReader(c[2]).floating_at(0), -12345678901234.5678);
  EXPECT_EQ(table::ColumnReader(c[3]).floating_at(0), 0.1 + 0.2);  // 0.30000000000000004, all 17 digits
  EXPECT_EQ(table::ColumnReader(c[4]).floating_at(0), 1.2345678901234567);
  ASSERT_EQ(c[5].kind(), table::ColumnKind::integer);
  // This is 2^53 + 1, the first whole number a double cannot hold. Passing through a double would
  // give 9007199254740992, so the value must stay an integer all the way.
  EXPECT_EQ(table::ColumnReader(c[5]).integer_at(0), 9007199254740993);
}

TEST_F(MariaDbReader, KindsOfTheOtherTypes) {
  // The second row is NULL in every column, so each kind is tested with a missing value: the whole
  // number becomes floating, while the timestamp column stays datetime.
  const table::ResultTable table = read_result_table(
      "SELECT 7 AS n, CAST('2024-01-31 10:20:30.123456' AS DATETIME(6)) AS ts, CAST('2024-02-29' AS DATE) AS d,"
      " CAST('10:20:30' AS TIME) AS t, _utf8mb4'Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\x89' AS txt,"
      " CAST('a' AS BINARY(3)) AS b, REPEAT(_utf8mb4'\xC3\xA9', 100000) AS long_text"
      " UNION ALL SELECT NULL, NULL, NULL, NULL, NULL, NULL, NULL",
      *connection_);
  ASSERT_EQ(table.row_count(), 2u);
  const auto& c = table.columns();
  EXPECT_EQ(c[0].kind(), table::ColumnKind::floating);
  EXPECT_EQ(table::ColumnReader(c[0]).floating_at(0), 7.0);
  EXPECT_TRUE(c[0].is_missing(1));
  ASSERT_EQ(c[1].kind(), table::ColumnKind::datetime);
  std::string text;
  table::append_datetime(text, table::ColumnReader(c[1]).datetime_at(0), 6);
  EXPECT_EQ(text, "2024-01-31 10:20:30.123456");
  EXPECT_TRUE(c[1].is_missing(1));
  EXPECT_EQ(table::ColumnReader(c[2]).at(0).type, table::CellType::date);
  EXPECT_EQ(table::ColumnReader(c[3]).at(0).type, table::CellType::time);
  EXPECT_EQ(table::ColumnReader(c[4]).at(0).text, "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\x89");
  EXPECT_EQ(table::ColumnReader(c[5]).at(0).type, table::CellType::bytes);
  // BINARY(3) pads 'a' with two zero bytes. The explicit length 3 is needed, as a view made from
  // the literal alone would end at the first zero byte.
  EXPECT_EQ(table::ColumnReader(c[5]).at(0).text, std::string_view("a\0\0", 3));
  std::string expected;
  for (int i = 0; i < 100000; ++i) expected += "\xC3\xA9";
  EXPECT_TRUE(table::ColumnReader(c[6]).at(0).text == expected);
  // Dates, times, texts and bytes have no column kind of their own here: the column is general and
  // each cell carries its type.
  for (size_t i = 2; i < c.size(); ++i) EXPECT_EQ(c[i].kind(), table::ColumnKind::general) << c[i].name();
}

// Times keep their fractions, as timestamps do; a time beyond a day (a
// MariaDB TIME may hold one) stays the driver's text.
TEST_F(MariaDbReader, TimesKeepTheirFractions) {
  const table::ResultTable table = read_result_table(
      "SELECT CAST('12:34:56.789' AS TIME(3)) AS ms, CAST('00:00:00.000001' AS TIME(6)) AS us,"
      " CAST('23:59:59' AS TIME) AS whole, CAST('838:59:59' AS TIME) AS long_time", *connection_);
  const auto& c = table.columns();
  // Pairs the number of fraction digits to write with the expected text, in the order of the first
  // three columns selected.
  const std::pair<int, const char*> expected[] = {{3, "12:34:56.789"}, {6, "00:00:00.000001"}, {0, "23:59:59"}};
  for (size_t i = 0; i < std::size(expected); ++i) {
    ASSERT_EQ(table::ColumnReader(c[i]).at(0).type, table::CellType::time) << c[i].name();
    std::string text;
    table::append_time(text, table::ColumnReader(c[i]).at(0).time, expected[i].first);
    EXPECT_EQ(text, expected[i].second);
  }
  // 838:59:59 is more than 24 hours, so no time cell can stand for it and it is compared as text.
  EXPECT_EQ(table::ColumnReader(c[3]).at(0).text, "838:59:59");
}

// This driver writes no length indicator for a non-NULL BIT value: a NULL in
// one row must not be read again in the rows of later fetches.
TEST_F(MariaDbReader, ValuesWithoutIndicatorsAreNotTakenForAnEarlierNull) {
  connection_->execute("CREATE DATABASE IF NOT EXISTS quarrow_reader_test");
  // A temporary table belongs to its connection and goes away with it, so the reads below must use
  // this same connection.
  connection_->execute("CREATE TEMPORARY TABLE quarrow_reader_test.flags (ID INT PRIMARY KEY, FLAG BIT(1))");
  // seq_1_to_3000 is a virtual table of MariaDB's SEQUENCE engine, holding 1 to 3000. It is
  // qualified with the database because the connection string selects none. Odd IDs get 1 and even
  // ones 0, except ID 3, which gets NULL.
  connection_->execute(
      "INSERT INTO quarrow_reader_test.flags SELECT seq, IF(seq = 3, NULL, seq % 2) FROM quarrow_reader_test.seq_1_to_3000");
  const char* query = "SELECT ID, FLAG FROM quarrow_reader_test.flags ORDER BY ID";
  // Run with the default blocks and with one row per fetch. In the second run each row is a later
  // fetch than the NULL's, so an indicator left over from it would show at once in row 3.
  for (const ReaderLimits& limits : {ReaderLimits{}, ReaderLimits{.max_block_rows = 1}}) {
    SCOPED_TRACE(limits.max_block_rows);
    const table::ResultTable table = read_result_table(query, *connection_, {}, limits);
    ASSERT_EQ(table.row_count(), 3000u);
    const table::Column& flag = table.columns()[1];
    std::vector<size_t> missing;
    for (size_t r = 0; r < flag.size(); ++r) {
      // Row r holds ID r + 1, thanks to the ORDER BY, so rows 0, 2, 4 and so on are expected to be
      // true. Row 2 is ID 3, the one NULL, and must be the only entry in missing.
      if (flag.is_missing(r)) missing.push_back(r);
      else EXPECT_EQ(table::ColumnReader(flag).at(r).boolean, (r + 1) % 2 == 1) << r;
    }
    EXPECT_EQ(missing, std::vector<size_t>{2});
  }
}

}  // namespace
}  // namespace quarrow::readers

namespace quarrow::readers {
namespace {

// A query's values reach the source as values: bound, whatever they hold; as
// literals only when they cannot end one, else the read fails naming the key.
TEST(SourceQueryValues, AreBoundAsValuesOrRefusedAsLiterals) {
  OdbcConnection connection = open_demo();
  // An ordinary number, then a quote, a backslash with a quote, a line break, and letters outside
  // ASCII.
  const char* values[] = {"1000", "a'b", "x\\' OR 1=1 -- ", "line\nbreak", "\xC3\xA9t\xC3\xA9"};
  for (const char* v : values) {
    SCOPED_TRACE(v);
    SourceQuery query("SELECT ");
    query.add_value(v, "FILTERINVOICES");
    query += " AS V";
    // Bound by default: each value must come back unchanged, also those that would be refused as
    // literals.
    const table::ResultTable bound = read_result_table(query, connection);
    ASSERT_EQ(bound.row_count(), 1u);
    EXPECT_EQ(table::ColumnReader(bound.columns()[0]).text_at(0), v);
    // is_plain_literal decides what the second read must do. If it accepts the value, the literal
    // must read back the same; if not, the read must fail with a message that begins with the key
    // given to add_value.
    if (is_plain_literal(v)) {
      EXPECT_EQ(table::ColumnReader(read_result_table(query, connection, {}, ReaderLimits{.bind_parameters = false}).columns()[0]).text_at(0), v);
    } else {
      try {
        read_result_table(query, connection, {}, ReaderLimits{.bind_parameters = false});
        ADD_FAILURE() << "read with a literal that could end early";
      } catch (const Failure& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("FILTERINVOICES holds a quote, a backslash or a control character"))
            << e.what();
      }
    }
  }
  // A threshold compared with a number column filters as its literal does.
  SourceQuery bound("SELECT INVOICE_NUMBER FROM INVOICE WHERE INVOICE_NUMBER >= ");
  bound.add_value("10", "FILTERINVOICES");
  // Runs the same SourceQuery each time and switches only the way its value is passed.
  const auto rows = [&](bool bind) {
    return read_result_table(bound, connection, {}, ReaderLimits{.bind_parameters = bind}).row_count();
  };
  EXPECT_EQ(rows(true), rows(false));
  // Strictly fewer rows than the whole table, which shows that the condition took effect and that
  // the equal counts above are not those of an unfiltered read.
  EXPECT_LT(rows(true), read_result_table("SELECT * FROM INVOICE", connection).row_count());
  EXPECT_EQ(bound.with_literals(), "SELECT INVOICE_NUMBER FROM INVOICE WHERE INVOICE_NUMBER >= '10'");
}

}  // namespace
}  // namespace quarrow::readers

namespace quarrow::readers {
namespace {

// A read that gets no row within the connection's quiet time is cancelled
// and fails saying so, where the driver gives the cancelled call back.
TEST(QuietWatch, AReadWithoutARowIsCancelledAndFailsSayingSo) {
  // One data source with a query that produces no row for far longer than the quiet time.
  struct Source {
    const char* name;
    std::string connection;
    const char* slow;
  };
  // The recursion has no end, so the COUNT over it never yields its row; only a cancel can stop
  // the read.
  std::vector<Source> sources = {
      {"SQLite", quarrow::test_support::demo_company().connection_string(),
       "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s) SELECT COUNT(*) FROM s"}};
  const char* port = std::getenv("QUARROW_TEST_POSTGRESQL_PORT");
  const char* user = std::getenv("QUARROW_TEST_MARIADB_USER");
  const char* password = std::getenv("QUARROW_TEST_MARIADB_PASSWORD");
  const char* database = std::getenv("QUARROW_TEST_MATRIX_DATABASE");
  // PostgreSQL is tested only when all four variables are set; otherwise SQLite is the only
  // source. User and password come from the variables that the MariaDB tests use.
  if (port && user && password && database)
    sources.push_back({"PostgreSQL",
                       std::string("DRIVER={PostgreSQL Unicode};Servername=127.0.0.1;Port=") + port +
                           ";Database=" + database + ";UID=" + user + ";PWD=" + odbc_quote_value(password) + ";",
                       "SELECT pg_sleep(60)"});
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    OdbcConnection connection = OdbcConnection::open(s.connection);
    // 1,500 ms is 0.025 minutes, the figure the failure message must show. The callback handles a
    // driver that does not return from the cancelled call: it records the failure and aborts the
    // process, so the test run cannot hang there.
    connection.set_watch({std::chrono::milliseconds(1500), [](const std::string& text) {
                            ADD_FAILURE() << "not given back: " << text;
                            std::abort();
                          }});
    const auto start = std::chrono::steady_clock::now();
    try {
      read_result_table(s.slow, connection);
      ADD_FAILURE() << "the read was not cancelled";
    } catch (const Failure& e) {
      EXPECT_STREQ(e.what(), "the data source gave no row for 0.025 minutes (SOURCETIMEOUT): its read was cancelled");
    }
    // Leaves ample time after the 1.5 seconds but stays well below the 60 seconds of pg_sleep, so
    // a read that simply waited for its query to finish would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The connection reads on.
    EXPECT_EQ(read_result_table("SELECT 1 AS X", connection).row_count(), 1u);
  }
}

}  // namespace
}  // namespace quarrow::readers
