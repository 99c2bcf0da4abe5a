// The SQLite target: one file, written through the SQLite C API with one
// prepared insert reused for every row, inside one transaction.
//
// Stored forms: whole numbers INTEGER, floating values REAL, yes/no 1 and 0,
// date-and-times 'YYYY-MM-DD HH:MM:SS.ffffff', dates 'YYYY-MM-DD', times
// 'HH:MM:SS.ffffff', texts TEXT, byte strings BLOB.
#include <sqlite3.h>

#include <memory>

#include "control/failure.h"
#include "writers/cell_text.h"
#include "writers/database_target_session.h"
#include "writers/targets.h"

namespace quarrow::writers {
namespace {

struct DatabaseClose {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StatementFinalize {
  void operator()(sqlite3_stmt* st) const noexcept { sqlite3_finalize(st); }
};
using Database = std::unique_ptr<sqlite3, DatabaseClose>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

Database open_database(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  const std::u8string u8 = path.u8string();
  const std::string file(u8.begin(), u8.end());
  const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Database owner(db);
  if (rc != SQLITE_OK) {
    throw Failure("cannot open " + file + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  }
  sqlite3_extended_result_codes(db, 1);
  // A larger page cache (64 MiB) for the bulk inserts and the index build.
  sqlite3_exec(db, "PRAGMA cache_size = -65536", nullptr, nullptr, nullptr);
  return owner;
}

class SqliteSession final : public SqlSession {
 public:
  explicit SqliteSession(const std::filesystem::path& path) : db_(open_database(path)) {}

  void execute(const std::string& sql) override {
    char* message = nullptr;
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message ? message : sqlite3_errmsg(db_.get());
      sqlite3_free(message);
      throw Failure(text);
    }
  }
  void execute_ignoring_failure(const std::string& sql) noexcept override {
    sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr);
  }
  void begin() override { execute("BEGIN"); }
  void commit() override { execute("COMMIT"); }
  void rollback() noexcept override {
    if (!sqlite3_get_autocommit(db_.get())) execute_ignoring_failure("ROLLBACK");
  }

  bool table_exists(const std::string& name) override {
    Statement st = prepare(std::string(kSqliteDialect.table_exists_query));
    check(sqlite3_bind_text(st.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC));
    const int rc = sqlite3_step(st.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail();
    return rc == SQLITE_ROW;
  }

  void insert_rows(const std::string& table, const TableDefinition& def, const ResultTable& rows) override {
    Statement st = prepare(insert_sql(kSqliteDialect, table, def));
    sqlite3_stmt* s = st.get();
    std::vector<std::string> texts(def.columns.size());
    const auto& numbers = rows.rownumbers();
    for (size_t r = 0; r < rows.row_count(); ++r) {
      for (size_t k = 0; k < def.columns.size(); ++k) {
        const int p = static_cast<int>(k + 1);
        const ColumnDefinition& cd = def.columns[k];
        if (!cd.source) {
          check(sqlite3_bind_int64(s, p, numbers[r]));
          continue;
        }
        bind_cell(s, p, rows.columns()[*cd.source], r, texts[k]);
      }
      if (sqlite3_step(s) != SQLITE_DONE) fail();
      sqlite3_reset(s);
    }
  }

 private:
  [[noreturn]] void fail() const { throw Failure(sqlite3_errmsg(db_.get())); }
  void check(int rc) const {
    if (rc != SQLITE_OK) fail();
  }

  Statement prepare(const std::string& sql) const {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) fail();
    return Statement(st);
  }

  // `text` holds a formatted value until the row has been stepped.
  void bind_cell(sqlite3_stmt* s, int p, const Column& col, size_t r, std::string& text) const {
    if (col.is_missing(r)) {
      check(sqlite3_bind_null(s, p));
      return;
    }
    switch (col.kind()) {
      case ColumnKind::integer: check(sqlite3_bind_int64(s, p, col.integer_at(r))); return;
      case ColumnKind::floating: check(sqlite3_bind_double(s, p, col.floating_at(r))); return;
      case ColumnKind::boolean: check(sqlite3_bind_int(s, p, col.boolean_at(r) ? 1 : 0)); return;
      case ColumnKind::datetime:
        text.clear();
        append_datetime(text, col.datetime_at(r), 6);
        check(sqlite3_bind_text(s, p, text.data(), static_cast<int>(text.size()), SQLITE_STATIC));
        return;
      case ColumnKind::general: break;
    }
    const Cell c = col.at(r);
    switch (c.type) {
      case CellType::missing: check(sqlite3_bind_null(s, p)); return;
      case CellType::integer: check(sqlite3_bind_int64(s, p, c.integer)); return;
      case CellType::floating: check(sqlite3_bind_double(s, p, c.floating)); return;
      case CellType::boolean: check(sqlite3_bind_int(s, p, c.boolean ? 1 : 0)); return;
      case CellType::text:
        check(sqlite3_bind_text(s, p, c.text.data(), static_cast<int>(c.text.size()), SQLITE_STATIC));
        return;
      case CellType::bytes:
        check(sqlite3_bind_blob(s, p, c.text.data(), static_cast<int>(c.text.size()), SQLITE_STATIC));
        return;
      case CellType::date:
      case CellType::time:
      case CellType::datetime:
        text.clear();
        append_cell_text(text, c);
        check(sqlite3_bind_text(s, p, text.data(), static_cast<int>(text.size()), SQLITE_STATIC));
        return;
    }
  }

  Database db_;
};

class SqliteTarget final : public DatabaseTarget {
 public:
  explicit SqliteTarget(std::filesystem::path path) : path_(std::move(path)) {}

  void check() override { open_database(path_); }

  void replace_table(const ResultTable& table, const std::string& name) override {
    const TableDefinition def = make_table_definition(table, true);
    SqliteSession session(path_);
    replace_in_session(session, kSqliteDialect, def, table, name);
  }

  void append_table(const ResultTable& table, const std::string& name) override {
    const TableDefinition def = make_table_definition(table, false);
    SqliteSession session(path_);
    append_in_session(session, kSqliteDialect, def, table, name);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace

std::unique_ptr<DatabaseTarget> make_sqlite_target(std::filesystem::path path) {
  return std::make_unique<SqliteTarget>(std::move(path));
}

}  // namespace quarrow::writers
