#include "writers/database_target.h"

#include "base/failure.h"
#include "writers/database_target_session.h"

namespace quarrow::writers {
namespace {

DatabaseTarget& require(DatabaseTarget* engine) {
  if (!engine) throw Failure("the named config has no target database");
  return *engine;
}

void replace_transactional(SqlSession& s, const SqlDialect& d, const TableDefinition& def, const table::ResultTable& table,
                           const std::string& name, const std::string& fresh, const table::RowProgress& progress) {
  const std::string& rowcol = *def.rownumber_column;
  const std::string index = index_name(name, rowcol);
  Transaction transaction(s);
  s.execute(drop_table_if_exists_sql(d, fresh));
  s.execute(create_table_sql(d, fresh, def));
  s.insert_rows(fresh, def, table, progress);
  if (d.index_names_per_table) s.execute(create_index_sql(d, index, fresh, rowcol));
  s.execute(drop_table_if_exists_sql(d, name));
  s.execute(rename_table_sql(d, fresh, name));
  if (!d.index_names_per_table) s.execute(create_index_sql(d, index, name, rowcol));
  transaction.commit();
}

// Drops the work table of a replace by rename when a failure ends the
// replace before the table was put in place.
class WorkTable {
 public:
  WorkTable(SqlSession& session, std::string drop_sql) : session_(&session), drop_sql_(std::move(drop_sql)) {}
  WorkTable(const WorkTable&) = delete;
  WorkTable& operator=(const WorkTable&) = delete;
  ~WorkTable() {
    if (session_) session_->execute_ignoring_failure(drop_sql_);
  }
  void placed() noexcept { session_ = nullptr; }

 private:
  SqlSession* session_;
  std::string drop_sql_;
};

// Every DDL statement commits on its own here, so the new table is complete
// (rows and index) before one RENAME TABLE puts it in place of the old one.
void replace_by_rename(SqlSession& s, const SqlDialect& d, const TableDefinition& def, const table::ResultTable& table,
                       const std::string& name, const std::string& fresh, const table::RowProgress& progress) {
  const std::string& rowcol = *def.rownumber_column;
  const std::string old = old_table_name(name);
  s.execute(drop_table_if_exists_sql(d, fresh));
  s.execute(create_table_sql(d, fresh, def));
  WorkTable work(s, drop_table_if_exists_sql(d, fresh));
  {
    Transaction transaction(s);
    s.insert_rows(fresh, def, table, progress);
    transaction.commit();
  }
  s.execute(create_index_sql(d, index_name(name, rowcol), fresh, rowcol));
  s.execute(drop_table_if_exists_sql(d, old));
  if (!s.table_exists(name)) {
    s.execute(rename_table_sql(d, fresh, name));
    work.placed();
    return;
  }
  s.execute(swap_tables_sql(d, name, fresh, old));
  work.placed();
  s.execute(drop_table_if_exists_sql(d, old));
}

}  // namespace

void replace_in_session(SqlSession& session, const TableDefinition& def, const table::ResultTable& table,
                        const std::string& name, const table::RowProgress& progress) {
  const SqlDialect& dialect = session.dialect();
  const std::string fresh = fresh_table_name(name);
  if (dialect.transactional_ddl) replace_transactional(session, dialect, def, table, name, fresh, progress);
  else replace_by_rename(session, dialect, def, table, name, fresh, progress);
}

void append_in_session(SqlSession& session, const TableDefinition& def, const table::ResultTable& table,
                       const std::string& name) {
  const SqlDialect& dialect = session.dialect();
  if (!dialect.transactional_ddl && !session.table_exists(name))
    session.execute(create_table_sql(dialect, name, def));
  Transaction transaction(session);
  if (dialect.transactional_ddl && !session.table_exists(name))
    session.execute(create_table_sql(dialect, name, def));
  session.insert_rows(name, def, table, {});
  transaction.commit();
}

void replace_database_table(DatabaseTarget* engine, const table::ResultTable& table, const std::string& name,
                            const table::RowProgress& progress) {
  require(engine).replace_table(table, name, progress);
}

void append_database_table(DatabaseTarget* engine, const table::ResultTable& table, const std::string& name) {
  require(engine).append_table(table, name);
}

}  // namespace quarrow::writers
