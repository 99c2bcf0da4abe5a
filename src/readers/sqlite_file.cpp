/*
 * Wraps the SQLite C handles in owning types and turns a query into a typed table. A SqliteFile
 * must outlive the use of its statements, since errors are read from its connection.
 * read_result_table prepares one statement, steps through it and appends each cell to the builder
 * of its column, which then yields the finished column.
 */
#include "readers/sqlite_file.h"

#include <utility>
#include <vector>

#include "base/failure.h"
#include "base/platform.h"
#include "table/column_builder.h"

namespace quarrow::readers {

SqliteFile::SqliteFile(const std::filesystem::path& path) {
  // SQLite takes file names as UTF-8 on every platform.
  const std::u8string name = path.u8string();
  // A connection serves one thread at a time, so it goes without SQLite's
  // lock around every call (a bind of each cell, a step of each row).
  const int rc = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still gives a handle, which holds the message and must be closed; only
    // when memory ran out is it null.
    std::string text = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    // SQLite's "unable to open database file" says nothing of where or why:
    // a file missing from a folder that is there could not be made in it.
    const std::error_code cause(db_ ? sqlite3_system_errno(db_) : 0, std::system_category());
    // The overloads taking an error code do not throw, so a failing lookup cannot replace the
    // error being reported.
    std::error_code ignored;
    // The low byte is the primary code, whatever extended code came with it.
    const bool not_made = (rc & 0xFF) == SQLITE_CANTOPEN && !std::filesystem::exists(path, ignored) &&
                          std::filesystem::is_directory(path.parent_path(), ignored);
    if (not_made || cause == std::errc::permission_denied || cause == std::errc::read_only_file_system)
      text += ": the folder " + base::utf8_of(path.parent_path()) + " cannot be written";
    sqlite3_close(db_);
    db_ = nullptr;
    throw Failure(text);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kSqliteBusyTimeoutMs);
}

SqliteFile::SqliteFile(SqliteFile&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

SqliteFile& SqliteFile::operator=(SqliteFile&& other) noexcept {
  if (this != &other) {
    // Closing null does nothing, so a moved-from object can be assigned to or destroyed. The v2
    // form also puts off the close while statements are still unfinalized.
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

SqliteFile::~SqliteFile() { sqlite3_close_v2(db_); }

void SqliteFile::check(int rc) const {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  throw Failure(sqlite3_errmsg(db_));
}

void SqliteFile::execute(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    // The message is copied before its buffer, which SQLite allocated, is freed.
    std::string text = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    throw Failure(text);
  }
}

SqliteStatement::SqliteStatement(SqliteFile& db, std::string_view sql) {
  const char* end = sql.data() + sql.size();
  const char* tail = nullptr;
  db.check(sqlite3_prepare_v2(db.get(), sql.data(), static_cast<int>(sql.size()), &stmt_, &tail));
  // Text of spaces or comments alone prepares without an error but yields no statement.
  if (stmt_ == nullptr) throw Failure("the query is empty");
  // What follows the statement may only be spaces, comments and semicolons:
  // SQLite prepares such a rest as no statement at all and consumes it whole.
  while (tail != nullptr && tail < end) {
    sqlite3_stmt* next = nullptr;
    const char* after = nullptr;
    const int rc = sqlite3_prepare_v2(db.get(), tail, static_cast<int>(end - tail), &next, &after);
    sqlite3_finalize(next);
    // At a NUL byte SQLite stops without moving on, so after equals tail; without that test the
    // loop would never end.
    if (rc != SQLITE_OK || next != nullptr || after == tail) {
      // A constructor that throws gets no destructor call, so the statement is finalized here.
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
      throw Failure("the query holds more than one statement");
    }
    tail = after;
  }
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

table::ResultTable read_result_table(std::string_view query, SqliteFile& db, table::MemoryBudget* budget) {
  SqliteStatement statement(db, query);
  sqlite3_stmt* stmt = statement.get();
  const int n = sqlite3_column_count(stmt);
  std::vector<table::ColumnBuilder> builders;
  builders.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    builders.emplace_back(name ? name : "", budget);
  }
  size_t rows = 0;
  for (int rc; (rc = sqlite3_step(stmt)) != SQLITE_DONE;) {
    // Only a row gets past this: DONE has ended the loop, and an error throws.
    db.check(rc);
    for (int i = 0; i < n; ++i) {
      table::ColumnBuilder& b = builders[static_cast<size_t>(i)];
      // Asked for each cell, as SQLite lets the rows of one column differ in type, and before the
      // value is fetched, since a fetch may convert it.
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER: b.append_integer(sqlite3_column_int64(stmt, i)); break;
        case SQLITE_FLOAT: b.append_floating(sqlite3_column_double(stmt, i)); break;
        case SQLITE_TEXT: {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
          // The length is asked after sqlite3_column_text, so that it counts the bytes of the
          // UTF-8 form just returned; it also keeps texts with NUL bytes whole.
          b.append_text(std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt, i))));
          break;
        }
        case SQLITE_BLOB: {
          const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, i));
          // SQLite gives a null pointer for a blob of length zero, which is an empty value here
          // and not a missing one.
          b.append_bytes(std::string_view(data ? data : "", static_cast<size_t>(sqlite3_column_bytes(stmt, i))));
          break;
        }
        default: b.append_missing(); break;
      }
    }
    ++rows;
  }
  std::vector<table::Column> columns;
  columns.reserve(builders.size());
  for (auto& b : builders) columns.push_back(std::move(b).finish());
  return table::ResultTable(std::move(columns), table::sequential_rownumbers(rows));
}

}  // namespace quarrow::readers
