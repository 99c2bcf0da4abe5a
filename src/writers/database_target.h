#pragma once
// DatabaseTarget: the target database of a named config (SQLite file, MySQL
// database or SQL Server database). Each call takes its own connection and
// gives it back when it ends. Failures carry the target's own text.
#include <memory>
#include <string>

#include "table/result_table.h"

namespace quarrow::writers {

class DatabaseTarget {
 public:
  virtual ~DatabaseTarget() = default;

  // Opens one connection and releases it at once (creates a missing SQLite file).
  virtual void check() = 0;

  // Replaces table `name` with `table` plus its row-number column "index"
  // (or "level_0"). The new table is built under a temporary name in one
  // transaction and swapped in, so a failure leaves the old table as it was.
  // `progress` hears the rows written so far, now and then.
  virtual void replace_table(const table::ResultTable& table, const std::string& name,
                             const table::RowProgress& progress = {}) = 0;

  // Adds the rows of `table` to `name`, created when missing; no row numbers.
  virtual void append_table(const table::ResultTable& table, const std::string& name) = 0;
};

// The writers of the downloads and the lookup import. A null target fails
// with a text saying that the named config has no target database.
void replace_database_table(DatabaseTarget* engine, const table::ResultTable& table, const std::string& name,
                            const table::RowProgress& progress = {});
void append_database_table(DatabaseTarget* engine, const table::ResultTable& table, const std::string& name);

}  // namespace quarrow::writers
