/*
 * Writes result tables into a database through a session, choosing the order of steps by what the
 * SQL dialect allows. Where DDL is transactional, building and swapping a table commit together;
 * elsewhere the table is built and indexed under a work name, then renamed into place, with a
 * guard that drops it on failure. The same helpers serve the one-step replace and the separate
 * build and place steps. BuiltTable ties those two steps together for callers by owning the work
 * table between them.
 */
#include "writers/database_target.h"

#include <utility>

#include "base/failure.h"
#include "writers/database_target_session.h"

namespace quarrow::writers {
namespace {

DatabaseTarget& require(DatabaseTarget* engine) {
  if (!engine) throw Failure("the named config has no target database");
  return *engine;
}

// Drops the work table `work` when a table of exactly that name is there. A
// table whose name differs from it in letter case only (the same name to
// SQLite) is another's, and stays: the build that needs the name then fails
// saying that it exists.
void drop_work_table(SqlSession& s, const SqlDialect& d, const std::string& work) {
  if (s.table_exists(work)) s.execute(drop_table_if_exists_sql(d, work));
}

// Fills the work table `fresh`, inside the caller's transaction.
void fill_work_table(SqlSession& s, const SqlDialect& d, const TableDefinition& def, const table::ResultTable& table,
                     const std::string& name, const std::string& fresh, const table::RowProgress& progress) {
  drop_work_table(s, d, fresh);
  s.execute(create_table_sql(d, fresh, def));
  s.insert_rows(fresh, def, table, progress);
  const std::string& rowcol = *def.rownumber_column;
  // The index carries the final table's name from the start. Where index names belong to their
  // table, it can be made here beside the old table's index of the same name. Elsewhere the two
  // would clash, so swap_in_transaction() makes it once the old table is gone.
  if (d.index_names_per_table) s.execute(create_index_sql(d, index_name(name, rowcol), fresh, rowcol));
}

// Puts the work table `fresh` in place of `name`, inside the caller's transaction.
void swap_in_transaction(SqlSession& s, const SqlDialect& d, const std::string& name, const std::string& fresh,
                         const std::string& rowcol) {
  // The old table goes first, which frees both its name for the rename and its index's name for
  // the new index.
  s.execute(drop_table_if_exists_sql(d, name));
  s.execute(rename_table_sql(d, fresh, name));
  if (!d.index_names_per_table) s.execute(create_index_sql(d, index_name(name, rowcol), name, rowcol));
}

// Drops the work table of a replace by rename when a failure ends the
// replace before the table was put in place.
class WorkTable {
 public:
  WorkTable(SqlSession& session, std::string drop_sql) : session_(&session), drop_sql_(std::move(drop_sql)) {}
  WorkTable(const WorkTable&) = delete;
  WorkTable& operator=(const WorkTable&) = delete;
  // This can run while an exception is unwinding, so a failing drop must not throw and hide the
  // first failure.
  ~WorkTable() {
    if (session_) session_->execute_ignoring_failure(drop_sql_);
  }
  void keep() noexcept { session_ = nullptr; }

 private:
  SqlSession* session_;
  std::string drop_sql_;
};

// Where every DDL statement commits on its own: the rows go in one
// transaction, and the table is complete (rows and index) when built.
void build_by_rename(SqlSession& s, const SqlDialect& d, const TableDefinition& def, const table::ResultTable& table,
                     const std::string& name, const std::string& fresh, const table::RowProgress& progress) {
  const std::string& rowcol = *def.rownumber_column;
  drop_work_table(s, d, fresh);
  s.execute(create_table_sql(d, fresh, def));
  // Set up only after the create succeeded: had the name been held by another's table, a guard
  // made earlier would drop that table.
  WorkTable work(s, drop_table_if_exists_sql(d, fresh));
  {
    // The block ends the transaction before the index is created, since that DDL would commit on
    // its own. On a failed insert the transaction is also gone before the guard above drops the
    // table.
    Transaction transaction(s);
    s.insert_rows(fresh, def, table, progress);
    transaction.commit();
  }
  s.execute(create_index_sql(d, index_name(name, rowcol), fresh, rowcol));
  work.keep();
}

// One RENAME TABLE puts the built table in place of the old one.
void place_by_rename(SqlSession& s, const SqlDialect& d, const std::string& name, const std::string& fresh) {
  const std::string old = old_table_name(name);
  // An old table left here by an earlier swap would make the rename below fail, as its target name
  // must be free.
  drop_work_table(s, d, old);
  // With no table to move aside, the three-name swap has nothing to rename, so a plain rename
  // does.
  if (!s.table_exists(name)) {
    s.execute(rename_table_sql(d, fresh, name));
    return;
  }
  // Both renames happen in one statement, so readers find either the old table or the new one
  // under the name. The old rows are dropped only afterwards.
  s.execute(swap_tables_sql(d, name, fresh, old));
  s.execute(drop_table_if_exists_sql(d, old));
}

}  // namespace

void replace_in_session(SqlSession& session, const TableDefinition& def, const table::ResultTable& table,
                        const std::string& name, const table::RowProgress& progress) {
  const SqlDialect& d = session.dialect();
  const std::string fresh = fresh_table_name(name);
  if (d.transactional_ddl) {
    Transaction transaction(session);
    fill_work_table(session, d, def, table, name, fresh, progress);
    swap_in_transaction(session, d, name, fresh, *def.rownumber_column);
    transaction.commit();
    return;
  }
  build_by_rename(session, d, def, table, name, fresh, progress);
  // build_by_rename() let go of its own guard when it returned, so placing needs a second one.
  WorkTable work(session, drop_table_if_exists_sql(d, fresh));
  place_by_rename(session, d, name, fresh);
  work.keep();
}

void build_in_session(SqlSession& session, const TableDefinition& def, const table::ResultTable& table,
                      const std::string& name, const table::RowProgress& progress) {
  const SqlDialect& d = session.dialect();
  const std::string fresh = fresh_table_name(name);
  if (!d.transactional_ddl) {
    build_by_rename(session, d, def, table, name, fresh, progress);
    return;
  }
  Transaction transaction(session);
  fill_work_table(session, d, def, table, name, fresh, progress);
  transaction.commit();
}

// Expects the work table that build_in_session() committed under the same name. Unlike
// replace_in_session() it sets no guard, so after a failure the work table may still be there, and
// dropping it is the caller's part.
void place_in_session(SqlSession& session, const std::string& name, const std::string& rownumber_column) {
  const SqlDialect& d = session.dialect();
  const std::string fresh = fresh_table_name(name);
  if (!d.transactional_ddl) {
    place_by_rename(session, d, name, fresh);
    return;
  }
  Transaction transaction(session);
  swap_in_transaction(session, d, name, fresh, rownumber_column);
  transaction.commit();
}

void append_in_session(SqlSession& session, const TableDefinition& def, const table::ResultTable& table,
                       const std::string& name) {
  const SqlDialect& dialect = session.dialect();
  // A DDL statement that commits by itself would end an open transaction, so here the table is
  // created beforehand and stays, empty, if the insert fails. With transactional DDL the check and
  // the creation go inside, to be undone together with the rows.
  if (!dialect.transactional_ddl && !session.table_exists(name))
    session.execute(create_table_sql(dialect, name, def));
  Transaction transaction(session);
  if (dialect.transactional_ddl && !session.table_exists(name))
    session.execute(create_table_sql(dialect, name, def));
  session.insert_rows(name, def, table, {});
  transaction.commit();
}

std::vector<std::vector<std::string>> cell_texts(const table::ResultTable& table) {
  std::vector<std::vector<std::string>> rows(table.row_count());
  std::vector<table::ColumnReader> cells = table.readers();
  // The readers are made once and shared by all rows; each row gets one text per column, in column
  // order.
  for (size_t r = 0; r < rows.size(); ++r)
    for (table::ColumnReader& c : cells) append_cell_text(rows[r].emplace_back(), c.at(r));
  return rows;
}

void lock_database(SqlSession& session, int wait_seconds) {
  // The answer must be one row of two texts, the state and the database's name. "1" means the lock
  // is held, "0" that another run kept it; any other state is a failure of its own.
  const auto rows = session.query_texts(database_lock_sql(session.dialect(), wait_seconds));
  if (rows.size() != 1 || rows[0].size() != 2) throw Failure("the server did not answer the database lock");
  if (rows[0][0] == "1") return;
  if (rows[0][0] == "0") throw Failure("another Quarrow run is writing database " + rows[0][1]);
  throw Failure("the server could not take the lock on database " + rows[0][1]);
}

void drop_work_tables(SqlSession& session, const TargetNote& note) {
  const SqlDialect& d = session.dialect();
  for (const auto& row : session.query_texts(std::string(d.quarrow_tables_query))) {
    // The query may list finished tables too, so the name decides what is dropped. A running
    // build's table looks the same as an abandoned one, so call this before this target's own
    // builds start.
    if (row.empty() || !is_work_table_name(row[0])) continue;
    session.execute(drop_table_if_exists_sql(d, row[0]));
    if (note) note("Work table " + row[0] + " left by an interrupted run dropped.");
  }
}

void replace_database_table(DatabaseTarget* engine, const table::ResultTable& table, const std::string& name,
                            const table::RowProgress& progress) {
  require(engine).replace_table(table, name, progress);
}

void append_database_table(DatabaseTarget* engine, const table::ResultTable& table, const std::string& name) {
  require(engine).append_table(table, name);
}

// If the build throws, no BuiltTable exists and its destructor does not run, so the build itself
// must clean up what it began.
BuiltTable::BuiltTable(DatabaseTarget& target, const table::ResultTable& table, const std::string& name,
                       const table::RowProgress& progress, BuildThread thread)
    : name_(name), rownumber_column_(target.build_work_table(table, name, progress, thread)) {
  target_ = &target;  // built: dropped from now on unless placed
}

BuiltTable::~BuiltTable() {
  if (target_) target_->drop_work_table(name_);
}

// Emptying the source's target leaves one owner, so the work table is not dropped by the
// moved-from object.
BuiltTable::BuiltTable(BuiltTable&& other) noexcept
    : target_(std::exchange(other.target_, nullptr)),
      name_(std::move(other.name_)),
      rownumber_column_(std::move(other.rownumber_column_)) {}

// Call it once, on a table neither placed nor moved from, as the target is used unchecked. The
// target is cleared only after success; when placing throws, the destructor still drops the work
// table.
void BuiltTable::place() {
  target_->place_work_table(name_, rownumber_column_);
  target_ = nullptr;
}

}  // namespace quarrow::writers
