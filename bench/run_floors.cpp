// The floors of a whole run, used by bench/run: what reading and writing the
// tables that `quarrow all` reads (filters off) cost without Quarrow, over the
// same DSN.
//
//   run_floors tables             -> one line per table read, in the order of
//                                    `all`: "runtype sourcetable outputname"
//   run_floors copy DSN OUT.db    -> "rows fetch_seconds insert_seconds"
//
// copy reads every table with a bare block-fetch loop that binds the reader's
// C types (fetch_seconds), and inserts every row into a new SQLite file with
// one prepared statement and one transaction per table, values bound straight
// from the fetch buffers (insert_seconds). Turning fetched UTF-16 text into
// UTF-8 is timed by neither, so their sum is a floor for the SQLite export.
// Text cells longer than 8,192 characters are cut (Quarrow reads them whole);
// the demo company holds one such cell.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "downloads/catalogue.h"
#include "readers/odbc.h"

namespace {

using quarrow::readers::OdbcConnection;
using quarrow::readers::OdbcStatement;

constexpr SQLULEN kBlock = 1024;
constexpr SQLULEN kTextCap = 8192;  // characters per bound text cell

struct Column {
  std::string name;
  SQLSMALLINT c_type = SQL_C_WCHAR;
  SQLLEN width = 0;  // bytes per cell
  std::vector<char> buffer;
  std::vector<SQLLEN> indicators = std::vector<SQLLEN>(kBlock);
};

// Binds every column of an executed statement to a block of kBlock rows.
std::vector<Column> bind_block(const OdbcStatement& statement, SQLULEN* fetched) {
  SQLSMALLINT count = 0;
  SQLNumResultCols(statement.get(), &count);
  std::vector<Column> columns(static_cast<size_t>(count));
  for (SQLUSMALLINT c = 1; c <= count; ++c) {
    Column& col = columns[c - 1];
    SQLSMALLINT type = 0, digits = 0, nullable = 0, name_length = 0;
    SQLULEN size = 0;
    SQLCHAR name[256];
    SQLDescribeCol(statement.get(), c, name, sizeof name, &name_length, &type, &size, &digits, &nullable);
    col.name.assign(reinterpret_cast<const char*>(name), static_cast<size_t>(std::max<SQLSMALLINT>(name_length, 0)));
    col.width = static_cast<SQLLEN>((std::min<SQLULEN>(2 * size, kTextCap) + 1) * sizeof(SQLWCHAR));
    switch (type) {
      case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT: col.c_type = SQL_C_SBIGINT; col.width = 8; break;
      case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: col.c_type = SQL_C_DOUBLE; col.width = 8; break;
      case SQL_BIT: col.c_type = SQL_C_BIT; col.width = 1; break;
      case SQL_TYPE_DATE: col.c_type = SQL_C_TYPE_DATE; col.width = sizeof(SQL_DATE_STRUCT); break;
      case SQL_TYPE_TIME: col.c_type = SQL_C_TYPE_TIME; col.width = sizeof(SQL_TIME_STRUCT); break;
      case SQL_TYPE_TIMESTAMP: col.c_type = SQL_C_TYPE_TIMESTAMP; col.width = sizeof(SQL_TIMESTAMP_STRUCT); break;
      default: break;
    }
    col.buffer.resize(static_cast<size_t>(col.width) * kBlock);
    statement.check(SQLBindCol(statement.get(), c, col.c_type, col.buffer.data(), col.width, col.indicators.data()),
                    "SQLBindCol");
  }
  SQLSetStmtAttr(statement.get(), SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kBlock), 0);
  SQLSetStmtAttr(statement.get(), SQL_ATTR_ROWS_FETCHED_PTR, fetched, 0);
  return columns;
}

void sqlite_check(sqlite3* db, int rc, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

void sqlite_exec(sqlite3* db, const std::string& sql) {
  sqlite_check(db, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), sql.c_str());
}

std::string sql_name(const std::string& name) { return "\"" + name + "\""; }

// One block's text cells as UTF-8, beside the fetch buffers: offsets into `bytes`.
struct BlockText {
  std::string bytes;
  std::vector<std::vector<size_t>> starts;  // per column, kBlock + 1 offsets
};

void convert_text(const std::vector<Column>& columns, size_t rows, BlockText& text) {
  text.bytes.clear();
  text.starts.resize(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    const Column& col = columns[c];
    if (col.c_type != SQL_C_WCHAR) continue;
    auto& starts = text.starts[c];
    starts.assign(rows + 1, 0);
    const SQLLEN most = col.width - static_cast<SQLLEN>(sizeof(SQLWCHAR));
    for (size_t r = 0; r < rows; ++r) {
      starts[r] = text.bytes.size();
      const SQLLEN indicator = col.indicators[r];
      if (indicator == SQL_NULL_DATA) continue;
      const auto* cell = reinterpret_cast<const char16_t*>(col.buffer.data() + static_cast<size_t>(col.width) * r);
      quarrow::base::append_utf8_of_utf16(cell, static_cast<size_t>(std::min(indicator, most)) / sizeof(SQLWCHAR),
                                             text.bytes);
    }
    starts[rows] = text.bytes.size();
  }
}

// Binds one cell of the block to parameter `p` of the insert.
void bind_cell(sqlite3_stmt* insert, int p, const Column& col, const BlockText& block, size_t c, size_t row) {
  const char* cell = col.buffer.data() + static_cast<size_t>(col.width) * row;
  if (col.indicators[row] == SQL_NULL_DATA) {
    sqlite3_bind_null(insert, p);
    return;
  }
  char text[40];
  switch (col.c_type) {
    case SQL_C_SBIGINT: sqlite3_bind_int64(insert, p, *reinterpret_cast<const SQLBIGINT*>(cell)); break;
    case SQL_C_DOUBLE: sqlite3_bind_double(insert, p, *reinterpret_cast<const double*>(cell)); break;
    case SQL_C_BIT: sqlite3_bind_int(insert, p, *reinterpret_cast<const unsigned char*>(cell)); break;
    case SQL_C_TYPE_DATE: {
      const auto& d = *reinterpret_cast<const SQL_DATE_STRUCT*>(cell);
      const int n = std::snprintf(text, sizeof text, "%04d-%02u-%02u", d.year, d.month, d.day);
      sqlite3_bind_text(insert, p, text, n, SQLITE_TRANSIENT);
      break;
    }
    case SQL_C_TYPE_TIME: {
      const auto& t = *reinterpret_cast<const SQL_TIME_STRUCT*>(cell);
      const int n = std::snprintf(text, sizeof text, "%02u:%02u:%02u", t.hour, t.minute, t.second);
      sqlite3_bind_text(insert, p, text, n, SQLITE_TRANSIENT);
      break;
    }
    case SQL_C_TYPE_TIMESTAMP: {
      const auto& t = *reinterpret_cast<const SQL_TIMESTAMP_STRUCT*>(cell);
      const int n = std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%03u", t.year, t.month, t.day,
                                  t.hour, t.minute, t.second, t.fraction / 1000000);
      sqlite3_bind_text(insert, p, text, n, SQLITE_TRANSIENT);
      break;
    }
    default: {
      const auto& starts = block.starts[c];
      sqlite3_bind_text(insert, p, block.bytes.data() + starts[row], static_cast<int>(starts[row + 1] - starts[row]),
                        SQLITE_STATIC);
      break;
    }
  }
}

using Clock = std::chrono::steady_clock;
double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Totals {
  size_t rows = 0;
  double fetch_seconds = 0;
  double insert_seconds = 0;
};

// Reads every table of `all` and inserts every row into `db`.
Totals copy(const std::string& dsn, sqlite3* db) {
  Totals totals;
  auto start = Clock::now();
  OdbcConnection connection = OdbcConnection::open("DSN=" + dsn + ";");
  totals.fetch_seconds += since(start);
  BlockText text;
  for (const auto& download : quarrow::downloads::catalogue()) {
    for (const auto& table : download.tables) {
      start = Clock::now();
      OdbcStatement statement(connection);
      statement.execute_direct("SELECT * FROM " + std::string(table.sourcetable));
      SQLULEN fetched = 0;
      std::vector<Column> columns = bind_block(statement, &fetched);
      totals.fetch_seconds += since(start);

      start = Clock::now();
      const std::string name = sql_name(std::string(table.outputname));
      std::string create = "CREATE TABLE " + name + " (", values;
      for (size_t c = 0; c < columns.size(); ++c) {
        create += (c ? ", " : "") + sql_name(columns[c].name);
        values += c ? ",?" : "?";
      }
      sqlite_exec(db, "DROP TABLE IF EXISTS " + name);
      sqlite_exec(db, create + ")");
      sqlite_exec(db, "BEGIN");
      sqlite3_stmt* insert = nullptr;
      sqlite_check(db, sqlite3_prepare_v2(db, ("INSERT INTO " + name + " VALUES (" + values + ")").c_str(), -1,
                                          &insert, nullptr), "prepare");
      totals.insert_seconds += since(start);
      for (;;) {
        start = Clock::now();
        const SQLRETURN rc = SQLFetch(statement.get());
        if (rc == SQL_NO_DATA) break;
        if (rc != SQL_SUCCESS_WITH_INFO) statement.check(rc, "SQLFetch");
        totals.fetch_seconds += since(start);
        totals.rows += fetched;
        convert_text(columns, fetched, text);
        start = Clock::now();
        for (size_t r = 0; r < fetched; ++r) {
          for (size_t c = 0; c < columns.size(); ++c) bind_cell(insert, static_cast<int>(c + 1), columns[c], text, c, r);
          sqlite_check(db, sqlite3_step(insert), "insert");
          sqlite3_reset(insert);
        }
        totals.insert_seconds += since(start);
      }
      start = Clock::now();
      sqlite3_finalize(insert);
      sqlite_exec(db, "COMMIT");
      totals.insert_seconds += since(start);
    }
  }
  return totals;
}

}  // namespace

int main(int argc, char** argv) {
  // As Quarrow does: no process-wide lock on every SQLite allocation, in the
  // driver or in the insert loop, so that the floors stay floors.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "tables" && argc == 2) {
      for (const auto& download : quarrow::downloads::catalogue())
        for (const auto& table : download.tables)
          std::printf("%.*s %.*s %.*s\n", static_cast<int>(download.runtype.size()), download.runtype.data(),
                      static_cast<int>(table.sourcetable.size()), table.sourcetable.data(),
                      static_cast<int>(table.outputname.size()), table.outputname.data());
      return 0;
    }
    if (mode == "copy" && argc == 4) {
      std::filesystem::remove(argv[3]);
      sqlite3* db = nullptr;
      if (sqlite3_open(argv[3], &db) != SQLITE_OK) throw std::runtime_error("cannot open " + std::string(argv[3]));
      const Totals totals = copy(argv[2], db);
      const auto start = Clock::now();
      sqlite3_close(db);
      std::printf("%zu %.3f %.3f\n", totals.rows, totals.fetch_seconds, totals.insert_seconds + since(start));
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "run_floors: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: %s tables | copy DSN OUT.db\n", argv[0]);
  return 2;
}
