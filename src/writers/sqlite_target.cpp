// The SQLite target: one file, written through the SQLite C API with one
// prepared insert reused for every row, inside one transaction.
//
// Stored forms: whole numbers INTEGER, floating values REAL, yes/no 1 and 0,
// date-and-times 'YYYY-MM-DD HH:MM:SS.ffffff', dates 'YYYY-MM-DD', times
// 'HH:MM:SS.ffffff', texts TEXT, byte strings BLOB.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <system_error>

#include "base/failure.h"
#include "base/platform.h"
#include "readers/sqlite_file.h"
#include "table/cell_text.h"
#include "writers/database_target_session.h"
#include "writers/targets.h"

namespace quarrow::writers {
namespace {

// A connection ready for writing: the settings below are the writer's own,
// set on every connection that writes and on no other.
readers::SqliteFile open_for_writing(const std::filesystem::path& path) {
  readers::SqliteFile db(path);
  // A larger page cache (16 MiB) for the bulk inserts and the index build.
  // The index build sorts in as much memory again; 64 MiB was no faster and
  // added about 100 MB to the peak of a run.
  db.execute("PRAGMA cache_size = -16384");
  // Where SQLite is built to zero deleted content, dropping the replaced
  // table would write every one of its pages twice more (zeros into the file,
  // the old page into the journal), doubling the cost of a replace. FAST
  // zeroes only within pages written anyway. Durability is untouched, and
  // the new table holds the same kind of data as the one dropped.
  db.execute("PRAGMA secure_delete = FAST");
  // A replace drops the old table and renames the new one into its place.
  // SQLite's newer rename checks every view of the file and refuses while a
  // view reads the dropped name, which is exactly what the analysts' views
  // (ViewsToRun) do; the legacy rename leaves views alone, and they read the
  // new table once it has its name.
  db.execute("PRAGMA legacy_alter_table = ON");
  return db;
}

class SqliteSession final : public SqlSession {
 public:
  using Address = std::filesystem::path;
  explicit SqliteSession(const Address& path) : db_(open_for_writing(path)), folder_(path.parent_path()) {}
  // Opens the file (creating it when missing) and runs nothing in it: a file
  // that is not a database then fails each write with SQLite's own text.
  // SQLite's text names no file ("unable to open database file"): the
  // failure adds it, and with it the folder.
  static void check(const Address& path) {
    try {
      readers::SqliteFile db(path);
    } catch (const Failure& e) {
      throw Failure("cannot open the SQLite file " + base::utf8_of(path) + ": " + e.what());
    }
  }

  const SqlDialect& dialect() const override { return kSqliteDialect; }

  void execute(const std::string& sql) override {
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail();
  }
  void execute_ignoring_failure(const std::string& sql) noexcept override {
    sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr);
  }
  // IMMEDIATE takes the write lock at once, waiting for it as for any
  // other lock: a transaction that read first would fail at once, without
  // waiting, when its first write found another writer.
  void begin() override { execute("BEGIN IMMEDIATE"); }
  void commit() override { execute("COMMIT"); }
  void rollback() noexcept override {
    if (!sqlite3_get_autocommit(db_.get())) execute_ignoring_failure("ROLLBACK");
  }

  bool table_exists(const std::string& name) override {
    readers::SqliteStatement st(db_, kSqliteDialect.table_exists_query);
    check(sqlite3_bind_text(st.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC));
    const int rc = sqlite3_step(st.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail();
    return rc == SQLITE_ROW;
  }

  std::vector<std::vector<std::string>> query_texts(const std::string& sql) override {
    return cell_texts(readers::read_result_table(sql, db_));
  }

  void insert_rows(const std::string& table, const TableDefinition& def, const table::ResultTable& rows,
                   const table::RowProgress& progress) override {
    readers::SqliteStatement st(db_, insert_sql(kSqliteDialect, table, def));
    sqlite3_stmt* s = st.get();
    std::vector<std::string> texts(def.columns.size());
    const auto& numbers = rows.rownumbers();
    std::vector<table::ColumnReader> cells = rows.readers();
    for (size_t r = 0; r < rows.row_count(); ++r) {
      note_progress(progress, r);
      for (size_t k = 0; k < def.columns.size(); ++k) {
        const int p = static_cast<int>(k + 1);
        const ColumnDefinition& cd = def.columns[k];
        if (!cd.source) {
          check(sqlite3_bind_int64(s, p, numbers[r]));
          continue;
        }
        bind_cell(s, p, cells[*cd.source], r, texts[k]);
      }
      if (sqlite3_step(s) != SQLITE_DONE) fail();
      sqlite3_reset(s);
    }
  }

 private:
  // SQLite's text; where the folder refused a file SQLite needs beside the
  // database (its journal), which SQLite reports only as "attempt to write a
  // readonly database", "disk I/O error" or "unable to open database file",
  // the folder too.
  [[noreturn]] void fail() const {
    std::string text = sqlite3_errmsg(db_.get());
    const int code = sqlite3_extended_errcode(db_.get());
    const std::error_code cause(sqlite3_system_errno(db_.get()), std::system_category());
    const bool refused = cause == std::errc::permission_denied || cause == std::errc::read_only_file_system;
    // A file that its folder (a read-only file system, say) lets SQLite open
    // for reading only is "a readonly database" to SQLite.
    const bool opened_read_only = (code & 0xFF) == SQLITE_READONLY && sqlite3_db_readonly(db_.get(), "main") == 1;
    if (code == SQLITE_READONLY_DIRECTORY || opened_read_only ||
        (refused && ((code & 0xFF) == SQLITE_IOERR || (code & 0xFF) == SQLITE_CANTOPEN)))
      text += ": the folder " + base::utf8_of(folder_) + " cannot be written";
    throw Failure(text);
  }
  void check(int rc) const {
    if (rc != SQLITE_OK) fail();
  }

  // `text` holds a formatted value until the row has been stepped.
  void bind_cell(sqlite3_stmt* s, int p, table::ColumnReader& col, size_t r, std::string& text) const {
    if (col.is_missing(r)) {
      check(sqlite3_bind_null(s, p));
      return;
    }
    switch (col.kind()) {
      case table::ColumnKind::integer: check(sqlite3_bind_int64(s, p, col.integer_at(r))); return;
      case table::ColumnKind::floating: check(sqlite3_bind_double(s, p, col.floating_at(r))); return;
      case table::ColumnKind::boolean: check(sqlite3_bind_int(s, p, col.boolean_at(r) ? 1 : 0)); return;
      case table::ColumnKind::datetime:
        text.clear();
        table::append_datetime(text, col.datetime_at(r), 6);
        check(sqlite3_bind_text(s, p, text.data(), static_cast<int>(text.size()), SQLITE_STATIC));
        return;
      case table::ColumnKind::general: break;
    }
    const table::Cell c = col.at(r);
    switch (c.type) {
      case table::CellType::missing: check(sqlite3_bind_null(s, p)); return;
      case table::CellType::integer: check(sqlite3_bind_int64(s, p, c.integer)); return;
      case table::CellType::floating: check(sqlite3_bind_double(s, p, c.floating)); return;
      case table::CellType::boolean: check(sqlite3_bind_int(s, p, c.boolean ? 1 : 0)); return;
      case table::CellType::text:
        check(sqlite3_bind_text(s, p, c.text.data(), static_cast<int>(c.text.size()), SQLITE_STATIC));
        return;
      case table::CellType::bytes:
        check(sqlite3_bind_blob(s, p, c.text.data(), static_cast<int>(c.text.size()), SQLITE_STATIC));
        return;
      case table::CellType::date:
      case table::CellType::time:
      case table::CellType::datetime:
        text.clear();
        append_cell_text(text, c);
        check(sqlite3_bind_text(s, p, text.data(), static_cast<int>(text.size()), SQLITE_STATIC));
        return;
    }
  }

  readers::SqliteFile db_;
  std::filesystem::path folder_;  // the database file's
};

}  // namespace

std::unique_ptr<DatabaseTarget> make_sqlite_target(std::filesystem::path path, TargetNote note) {
  return std::make_unique<SessionTarget<SqliteSession>>(std::move(path), std::move(note));
}

}  // namespace quarrow::writers
