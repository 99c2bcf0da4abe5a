#pragma once
// SqliteFile: one open connection to an SQLite database file (move-only;
// closed on destruction), and the reader of query results from it. Values
// come back as whole numbers, floating values, texts, byte strings or missing.
// A connection may move between threads but is used by one at a time.
#include <sqlite3.h>

#include <filesystem>
#include <string_view>

#include "table/result_table.h"

namespace quarrow::readers {

// Turns off SQLite's memory statistics, whose one process-wide lock on every
// allocation serialises reads on several source connections of a driver
// built on the same library and slows every SQLite call. REQUIRES: called
// first thing in main, before the ODBC driver or our own code can initialise
// SQLite (later it has no effect).
inline void use_sqlite_without_memory_statistics() { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); }

// How long a statement waits for a lock that another connection holds (an
// analyst's reporting tool reading the file while a run writes it) before it
// fails with "database is locked".
inline constexpr int kSqliteBusyTimeoutMs = 30'000;

class SqliteFile {
 public:
  // Opens the file for reading and writing, creating it when missing. Runs
  // nothing in it, so a file that is not a database fails at its first
  // statement. Statements wait up to kSqliteBusyTimeoutMs for locks.
  explicit SqliteFile(const std::filesystem::path& path);
  SqliteFile(SqliteFile&& other) noexcept;
  SqliteFile& operator=(SqliteFile&& other) noexcept;
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;
  ~SqliteFile();

  sqlite3* get() const { return db_; }
  // Runs statements that return no rows; throws with SQLite's text.
  void execute(const char* sql);
  // Throws quarrow::Failure with SQLite's text for this connection unless rc is SQLITE_OK/ROW/DONE.
  void check(int rc) const;

 private:
  sqlite3* db_ = nullptr;
};

// Owns one prepared statement.
class SqliteStatement {
 public:
  // Prepares exactly one statement; text after it other than spaces, comments
  // and semicolons (a second statement, a NUL byte) is refused, so a query
  // cannot carry a second statement that would be silently dropped.
  SqliteStatement(SqliteFile& db, std::string_view sql);
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&&) = delete;
  SqliteStatement(const SqliteStatement&) = delete;
  ~SqliteStatement();
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs one query and returns its complete result, its cells counted under
// `budget` (none: not counted).
table::ResultTable read_result_table(std::string_view query, SqliteFile& db, table::MemoryBudget* budget = nullptr);

}  // namespace quarrow::readers
