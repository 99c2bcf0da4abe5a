// Reading speed and memory of read_result_table, beside the floor: a bare
// block-fetch loop over the same DSN that binds the same C types and throws
// the values away. Best of three rounds; each measurement runs in its own
// child process, so its peak memory (VmHWM) is its own.
//
//   tools/demo-company.sh /tmp/big.db 300
//   scripts/odbc-setup /tmp/big-odbc /tmp/big.db
//   ODBCSYSINI=/tmp/big-odbc ODBCINI=/tmp/big-odbc/odbc.ini build/bench/read_bench /tmp/big.db [TABLE] [DSN]
//
// TABLE defaults to AUDIT_SPLIT, DSN to SageDemo. Targets: the reader reaches
// 80% of the floor's rows/s; the reader process's peak memory stays under
// twice the size of a company file that holds only that table.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "readers/odbc.h"
#include "readers/odbc_reader.h"

namespace {

using quarrow::readers::OdbcConnection;
using quarrow::readers::OdbcStatement;

// Holds plain numbers only, because in_child sends it through a pipe as raw bytes. A string or
// vector member would carry pointers that mean nothing in the parent.
struct Measure {
  double seconds = 0;
  size_t rows = 0;
  size_t peak_bytes = 0;   // VmHWM
  size_t table_bytes = 0;  // what the result table holds (reader only)
};

// The kernel keeps the high-water mark for the whole life of the process, so the answer covers all
// that ran before the call. The kernel gives kilobytes: "VmHWM: 5120 kB" becomes 5120 * 1024 =
// 5,242,880 bytes. stoull skips the leading blanks and stops before the unit.
size_t peak_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

Measure floor_loop(const std::string& dsn, const std::string& table) {
  OdbcConnection connection = OdbcConnection::open("DSN=" + dsn + ";");
  // The clock starts once the connection is open, here as in reader, so connecting counts for
  // neither side.
  const auto start = std::chrono::steady_clock::now();
  OdbcStatement statement(connection);
  statement.execute_direct("SELECT * FROM " + table);
  SQLSMALLINT count = 0;
  SQLNumResultCols(statement.get(), &count);
  constexpr SQLULEN kBlock = 1024;
  // Both outer vectors get their full size before any column is bound, since the driver keeps raw
  // pointers into the inner ones until the last fetch.
  std::vector<std::vector<char>> buffers(static_cast<size_t>(count));
  std::vector<std::vector<SQLLEN>> indicators(static_cast<size_t>(count), std::vector<SQLLEN>(kBlock));
  for (SQLUSMALLINT c = 1; c <= count; ++c) {
    SQLSMALLINT type = 0, digits = 0, nullable = 0, name_length = 0;
    SQLULEN size = 0;
    SQLWCHAR name[256];
    SQLDescribeColW(statement.get(), c, name, 256, &name_length, &type, &size, &digits, &nullable);
    SQLSMALLINT c_type = SQL_C_WCHAR;
    // Text is the default case. It allows two UTF-16 units per character, for surrogate pairs, and
    // one for the terminator: a size of 30 gives 61 units, or 122 bytes where SQLWCHAR takes two.
    SQLLEN bytes = static_cast<SQLLEN>((2 * size + 1) * sizeof(SQLWCHAR));
    switch (type) {
      case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT: c_type = SQL_C_SBIGINT; bytes = 8; break;
      case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: c_type = SQL_C_DOUBLE; bytes = 8; break;
      case SQL_BIT: c_type = SQL_C_BIT; bytes = 1; break;
      case SQL_TYPE_DATE: c_type = SQL_C_TYPE_DATE; bytes = sizeof(SQL_DATE_STRUCT); break;
      case SQL_TYPE_TIME: c_type = SQL_C_TYPE_TIME; bytes = sizeof(SQL_TIME_STRUCT); break;
      case SQL_TYPE_TIMESTAMP: c_type = SQL_C_TYPE_TIMESTAMP; bytes = sizeof(SQL_TIMESTAMP_STRUCT); break;
      default: break;
    }
    auto& buffer = buffers[c - 1];
    // The buffer must reach its final size before SQLBindCol, as a later resize could move it away
    // from the bound address. Cells lie one after another, each `bytes` wide.
    buffer.resize(static_cast<size_t>(bytes) * kBlock);
    SQLBindCol(statement.get(), c, c_type, buffer.data(), bytes, indicators[c - 1].data());
  }
  SQLULEN fetched = 0;
  // The driver fills up to kBlock rows per SQLFetch. This attribute is passed by value, so the
  // number itself is cast to a pointer.
  SQLSetStmtAttr(statement.get(), SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kBlock), 0);
  SQLSetStmtAttr(statement.get(), SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  Measure m;
  // The driver sets `fetched` anew for each block, and the last one may be short: 2,500 rows come
  // as 1024 + 1024 + 452.
  for (;;) {
    const SQLRETURN rc = SQLFetch(statement.get());
    if (rc == SQL_NO_DATA) break;
    statement.check(rc, "SQLFetch");
    m.rows += fetched;
  }
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peak_bytes = peak_bytes();
  return m;
}

Measure reader(const std::string& dsn, const std::string& table) {
  OdbcConnection connection = OdbcConnection::open("DSN=" + dsn + ";");
  const auto start = std::chrono::steady_clock::now();
  // The result stays alive to the end of the function, so its own size and the process's peak are
  // both taken while it is held.
  const auto result = quarrow::readers::read_result_table("SELECT * FROM " + table, connection);
  Measure m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.rows = result.row_count();
  m.table_bytes = result.memory_bytes();
  m.peak_bytes = peak_bytes();
  return m;
}

// Runs one measurement in a child process and reads its result back.
template <typename F>
Measure in_child(F measure) {
  // The child writes its Measure to fds[1] and the parent reads it from fds[0]. The struct is far
  // smaller than a pipe's buffer, so the child can write and leave before the parent reads.
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Measure m{};
    try {
      m = measure();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "read_bench: %s\n", e.what());
      // _exit skips the exit handlers and stdio buffers copied from the parent, which would
      // otherwise run or be flushed twice.
      _exit(1);
    }
    if (write(fds[1], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) _exit(1);
    _exit(0);
  }
  // The parent gives up its write end before reading. Otherwise a child that ended without writing
  // would leave the read waiting for ever instead of meeting end of file.
  close(fds[1]);
  Measure m{};
  const bool got = read(fds[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
  close(fds[0]);
  int status = 0;
  // The child is reaped even when nothing came back, and only then does a missing result end the
  // whole run.
  waitpid(pid, &status, 0);
  if (!got) std::exit(1);
  return m;
}

// The size of a company file that holds only `table`, built beside the others.
size_t single_table_file_bytes(const std::string& company, const std::string& table) {
  const std::filesystem::path out = std::filesystem::temp_directory_path() / ("read_bench_" + table + ".db");
  // A file left by an earlier run would already hold the table, and CREATE TABLE would fail.
  std::filesystem::remove(out);
  sqlite3* db = nullptr;
  sqlite3_open(out.c_str(), &db);
  sqlite3_stmt* attach = nullptr;
  sqlite3_prepare_v2(db, "ATTACH DATABASE ?1 AS company", -1, &attach, nullptr);
  sqlite3_bind_text(attach, 1, company.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_step(attach);
  sqlite3_finalize(attach);
  sqlite3_stmt* ddl = nullptr;
  // The table is made again from its own CREATE statement, so column types and constraints match.
  // Indexes created by separate statements are not copied and do not count in the size.
  sqlite3_prepare_v2(db, "SELECT sql FROM company.sqlite_master WHERE type = 'table' AND name = ?1", -1, &ddl, nullptr);
  sqlite3_bind_text(ddl, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  std::string create;
  if (sqlite3_step(ddl) == SQLITE_ROW) create = reinterpret_cast<const char*>(sqlite3_column_text(ddl, 0));
  sqlite3_finalize(ddl);
  if (create.empty()) {
    std::fprintf(stderr, "read_bench: no table %s in %s\n", table.c_str(), company.c_str());
    std::exit(1);
  }
  // The table name comes from the company file's own catalogue, quoted.
  const std::string copy = create + "; INSERT INTO main.\"" + table + "\" SELECT * FROM company.\"" + table + "\";";
  char* error = nullptr;
  if (sqlite3_exec(db, copy.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "read_bench: %s\n", error ? error : "copy failed");
    std::exit(1);
  }
  // Closing comes before measuring and removing the file, and also before main's first fork, so no
  // SQLite connection is carried into a child.
  sqlite3_close(db);
  const size_t bytes = std::filesystem::file_size(out);
  std::filesystem::remove(out);
  return bytes;
}

double mib(size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s COMPANY_DB [TABLE] [DSN]\n", argv[0]);
    return 2;
  }
  const std::string company = argv[1];
  const std::string table = argc > 2 ? argv[2] : "AUDIT_SPLIT";
  // The name is pasted unquoted into the SELECT of both measurements, because SQL parameters
  // cannot stand for table names.
  for (char c : table)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) {
      std::fprintf(stderr, "read_bench: table names take letters, digits and _ only\n");
      return 2;
    }
  const std::string dsn = argc > 3 ? argv[3] : "SageDemo";

  const size_t file_bytes = single_table_file_bytes(company, table);
  Measure best_floor, best_reader;
  for (int round = 0; round < 3; ++round) {
    const Measure f = in_child([&] { return floor_loop(dsn, table); });
    const Measure r = in_child([&] { return reader(dsn, table); });
    // The first round is taken as it is, since the initial 0 seconds could never be beaten. The
    // whole Measure is kept, so the peak printed is that of the fastest round, not the lowest peak
    // seen.
    if (round == 0 || f.seconds < best_floor.seconds) best_floor = f;
    if (round == 0 || r.seconds < best_reader.seconds) best_reader = r;
  }
  const double floor_rate = static_cast<double>(best_floor.rows) / best_floor.seconds;
  const double reader_rate = static_cast<double>(best_reader.rows) / best_reader.seconds;
  std::printf("table %s: %zu rows; file holding only it: %.1f MiB\n", table.c_str(), best_reader.rows, mib(file_bytes));
  std::printf("floor  (block fetch, values dropped): %10.0f rows/s  %6.2f s  peak %7.1f MiB\n", floor_rate,
              best_floor.seconds, mib(best_floor.peak_bytes));
  std::printf("reader (read_result_table):           %10.0f rows/s  %6.2f s  peak %7.1f MiB  table %7.1f MiB\n",
              reader_rate, best_reader.seconds, mib(best_reader.peak_bytes), mib(best_reader.table_bytes));
  // The ratio compares rates, so higher is better: 425,000 rows/s beside a floor of 500,000 gives
  // 85%.
  std::printf("reader/floor speed: %.0f%% (target >= 80%%)\n", 100.0 * reader_rate / floor_rate);
  // Both figures are in bytes. A peak of 150 MiB against a file of 100 MiB prints 1.50.
  std::printf("reader peak / file: %.2f (target < 2.00)\n",
              static_cast<double>(best_reader.peak_bytes) / static_cast<double>(file_bytes));
  return 0;
}
