#pragma once
// DatabaseTarget: the target database of a named config (SQLite file, MySQL
// database or SQL Server database). Each call takes its own connection and
// gives it back when it ends. Failures carry the target's own text.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "table/result_table.h"

namespace quarrow::writers {

// Where a target's Info lines go (on the thread that writes).
using TargetNote = std::function<void(const std::string&)>;

// How long a write waits for another program's lock on the target: another
// Quarrow run's lock on the database, or a lock on the SQLite file.
inline constexpr int kTargetLockWaitSeconds = 30;
// How long a later write of a run waits for that lock once a wait was in
// vain: long enough for a server to notice that the holder has gone.
inline constexpr int kTargetLockRetrySeconds = 2;

// The thread that builds a work table: the writing thread, or one beside it.
enum class BuildThread : uint8_t { writing, beside };

// Before its first write a target drops the work tables (is_work_table_name)
// that runs which ended without removing theirs left, each with an Info line.
// A MySQL or SQL Server target then holds a lock on its database until it is
// destroyed, so that no two runs write one database at once and no run drops
// another's work tables; a write that cannot have the lock within
// kTargetLockWaitSeconds fails "another Quarrow run is writing database X"
// (after one such wait, later writes wait only kTargetLockRetrySeconds). An SQLite file needs no such
// lock: every write transaction takes the file's write lock when it begins.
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

  // replace_table in two steps, for a table written while others are still
  // read (through BuiltTable below): build_work_table builds the new table
  // under its work name, committed, beside the old one, which stays as it
  // was, and returns its row-number column; place_work_table then swaps it
  // in, as replace_table would have; drop_work_table drops a work table
  // that is not to be placed.
  //
  // A build on a thread beside the writing one (BuildThread::beside) says
  // nothing through the target's note, which belongs to the writing
  // thread: where it would have to, it fails instead, and the table is
  // written in its turn, which says it.
  virtual std::string build_work_table(const table::ResultTable& table, const std::string& name,
                                       const table::RowProgress& progress = {},
                                       BuildThread thread = BuildThread::writing) = 0;
  virtual void place_work_table(const std::string& name, const std::string& rownumber_column) = 0;
  virtual void drop_work_table(const std::string& name) noexcept = 0;

  // How many work tables of different names build_work_table may build at
  // once from now on, each called on a thread of its own (beside) over a
  // connection of its own: 1 until the target's first write was prepared
  // (its lock taken, the work tables of interrupted runs dropped), and 1
  // where builds at once would only wait for each other (an SQLite file has
  // one writer at a time).
  virtual size_t concurrent_builds() const { return 1; }
};

// A table built under its work name, not yet in place: place() puts it in
// place of its name; destroying it unplaced drops the work table.
class BuiltTable {
 public:
  // Builds `table` as the new `name`; throws as replace_table does.
  BuiltTable(DatabaseTarget& target, const table::ResultTable& table, const std::string& name,
             const table::RowProgress& progress = {}, BuildThread thread = BuildThread::writing);
  ~BuiltTable();
  BuiltTable(BuiltTable&& other) noexcept;
  BuiltTable& operator=(BuiltTable&&) = delete;
  BuiltTable(const BuiltTable&) = delete;
  BuiltTable& operator=(const BuiltTable&) = delete;

  // Throws as replace_table does; the work table is dropped then.
  void place();

 private:
  DatabaseTarget* target_ = nullptr;  // none once placed or moved from
  std::string name_;
  std::string rownumber_column_;
};

// The writers of the downloads and the lookup import. A null target fails
// with a text saying that the named config has no target database.
void replace_database_table(DatabaseTarget* engine, const table::ResultTable& table, const std::string& name,
                            const table::RowProgress& progress = {});
void append_database_table(DatabaseTarget* engine, const table::ResultTable& table, const std::string& name);

}  // namespace quarrow::writers
