#pragma once
// The part of the database targets that is the same for all of them: how a
// table is replaced or appended to, over one connection (SqlSession) that each
// target opens in its own way, and the one target class (SessionTarget) over
// each kind of session.
//
// Replace: the new table is built under a work name and swapped in at the
// end. On servers whose DDL is transactional (SQLite, SQL Server) everything
// from building to swapping is one transaction; elsewhere (MySQL) the rows go
// in one transaction and one atomic RENAME TABLE swaps the tables. Either way
// a failure leaves the old table exactly as it was. A replace in two steps
// (build, then place) commits the built table under its work name first,
// and then swaps it in the same way.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "base/mutex.h"
#include "table/result_table.h"
#include "writers/database_target.h"
#include "writers/sql_dialect.h"

namespace quarrow::writers {

inline constexpr size_t kProgressRows = 16384;

// Tells `progress` about row `r` when it starts a new stretch of kProgressRows rows.
inline void note_progress(const table::RowProgress& progress, size_t r) {
  if (progress && r % kProgressRows == 0 && r > 0) progress(r);
}

// A connection that the server refused because the user's or the server's
// limit of connections was reached: one more may be open once another closes.
class ConnectionLimitReached : public Failure {
 public:
  using Failure::Failure;
};

// How long a connection refused for the server's limit of connections waits
// before its one more try, once the connections of the run's builds beside
// the writing thread have closed: the server counts a closed connection as
// gone a moment after the client closed it.
inline constexpr std::chrono::milliseconds kConnectionRetryPause{250};

class SqlSession {
 public:
  virtual ~SqlSession() = default;
  virtual const SqlDialect& dialect() const = 0;
  virtual void execute(const std::string& sql) = 0;
  // Runs a statement whose failure does not matter (cleaning up after another failure).
  virtual void execute_ignoring_failure(const std::string& sql) noexcept = 0;
  // Transactions, through Transaction below.
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void rollback() noexcept = 0;
  virtual bool table_exists(const std::string& name) = 0;
  // The rows of a query, every cell as text (NULL as an empty text).
  virtual std::vector<std::vector<std::string>> query_texts(const std::string& sql) = 0;
  // Inserts every row of `rows` into `table`, whose columns are `def`'s: the
  // row number for the row-number column, NULL for missing cells.
  // `progress`, when set, hears the rows inserted so far every kProgressRows rows.
  virtual void insert_rows(const std::string& table, const TableDefinition& def, const table::ResultTable& rows,
                           const table::RowProgress& progress) = 0;
};

// One transaction of a session: begun when made, rolled back when it goes out
// of scope uncommitted (a failure unwinding past it). A failed commit() rolls
// back too. The rollback never throws, so the failure that unwinds is the one
// reported.
class Transaction {
 public:
  explicit Transaction(SqlSession& session) : session_(&session) { session.begin(); }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (session_) session_->rollback();
  }
  void commit() {
    session_->commit();
    session_ = nullptr;
  }

 private:
  SqlSession* session_;
};

// REQUIRES: `def` was made from `table` (make_table_definition), with row numbers.
void replace_in_session(SqlSession& session, const TableDefinition& def, const table::ResultTable& table,
                        const std::string& name, const table::RowProgress& progress);
// replace_in_session in two steps (DatabaseTarget::build_work_table and
// place_work_table); each step is a transaction of its own.
void build_in_session(SqlSession& session, const TableDefinition& def, const table::ResultTable& table,
                      const std::string& name, const table::RowProgress& progress);
void place_in_session(SqlSession& session, const std::string& name, const std::string& rownumber_column);
// The cells of `table` as texts (missing cells as empty texts), row by row.
std::vector<std::vector<std::string>> cell_texts(const table::ResultTable& table);

// Takes the run's lock on the session's database (database_lock_sql),
// waiting up to `wait_seconds`; throws when another run held it all that time.
void lock_database(SqlSession& session, int wait_seconds);
// Drops every table of the session's database that has a work name, with an
// Info line for each. REQUIRES: no other run writes the database meanwhile.
void drop_work_tables(SqlSession& session, const TargetNote& note);

// REQUIRES: `def` was made from `table`, without row numbers.
void append_in_session(SqlSession& session, const TableDefinition& def, const table::ResultTable& table,
                       const std::string& name);

// The target over one kind of session. Every call opens its own session and
// closes it at the end; a further session holds the database's lock from the
// first write on, where the dialect has one. `Session` provides:
//   Session::Address                 what the target keeps between calls (where
//                                    to connect, and what a session learnt)
//   Session(Session::Address&)       opens a connection ready to write;
//                                    throws ConnectionLimitReached where the
//                                    server's limit of connections refuses it
//   static Session::check(const Session::Address&)
//                                    opens a connection and releases it at once
// and may provide
//   static Session::refine(TableDefinition&, const table::ResultTable&,
//                          const std::string& name, const Session::Address&,
//                          const TargetNote&)
//                                    changes column types where the target
//                                    cannot hold a column's values in its type
//   static constexpr size_t Session::kConcurrentBuilds
//                                    concurrent_builds() once the first write
//                                    was prepared, when above 1; then
//   Session(Session::Address&, BuildThread)
//                                    opens a connection ready to build a work
//                                    table, safely on that many threads at once
//
// A run that builds beside the writing thread holds more connections than
// one that writes a table at a time. Where the server's limit of connections
// refuses one, building beside stops for the rest of the target's life
// (concurrent_builds is 1 from then on): a build beside refused fails, to
// be written in its turn; a connection of the writing thread refused waits
// for the builds beside to end, which frees theirs, and is tried once more
// (kConnectionRetryPause later).
// So a user who may hold only the lock's and one more connection gets
// every table written, as when tables were written one at a time.
template <typename Session>
class SessionTarget final : public DatabaseTarget {
 public:
  using Address = typename Session::Address;
  explicit SessionTarget(Address address, TargetNote note = {})
      : address_(std::move(address)), note_(std::move(note)) {}

  void check() override { Session::check(address_); }

  void replace_table(const table::ResultTable& table, const std::string& name,
                     const table::RowProgress& progress) override {
    const TableDefinition def = definition(table, true, name);
    Session session = open();
    begin_writing(session);
    replace_in_session(session, def, table, name, progress);
  }

  void append_table(const table::ResultTable& table, const std::string& name) override {
    const TableDefinition def = definition(table, false, name);
    Session session = open();
    begin_writing(session);
    append_in_session(session, def, table, name);
  }

  std::string build_work_table(const table::ResultTable& table, const std::string& name,
                               const table::RowProgress& progress, BuildThread thread) override {
    const TableDefinition def = definition(table, true, name);
    if constexpr (requires { Session::kConcurrentBuilds; }) {
      if (thread == BuildThread::beside) {
        const BuildBeside beside(*this);  // its connection closes before the build counts as ended
        Session session = open_beside();
        begin_writing(session);  // prepared already: builds beside begin only then
        build_in_session(session, def, table, name, progress);
        return *def.rownumber_column;
      }
    }
    Session session = open();
    begin_writing(session);
    build_in_session(session, def, table, name, progress);
    return *def.rownumber_column;
  }

  void place_work_table(const std::string& name, const std::string& rownumber_column) override {
    Session session = open();
    begin_writing(session);
    place_in_session(session, name, rownumber_column);
  }

  size_t concurrent_builds() const override {
    if constexpr (requires { Session::kConcurrentBuilds; })
      if (ready_.load(std::memory_order_acquire) && !beside_.stopped()) return Session::kConcurrentBuilds;
    return 1;
  }

  void drop_work_table(const std::string& name) noexcept override {
    try {
      Session session = open();
      session.execute_ignoring_failure(drop_table_if_exists_sql(session.dialect(), fresh_table_name(name)));
    } catch (...) {
      // a target that cannot be reached keeps the work table; the next build drops it first
    }
  }

 private:
  TableDefinition definition(const table::ResultTable& table, bool with_rownumbers, const std::string& name) const {
    TableDefinition def = make_table_definition(table, with_rownumbers);
    if constexpr (requires { Session::refine(def, table, name, address_, note_); })
      Session::refine(def, table, name, address_, note_);
    return def;
  }

  // A session of the writing thread (through writing_connection).
  Session open() {
    return writing_connection([&] { return Session(address_); });
  }

  // What `connect` makes, a connection of the writing thread. Where the
  // server's limit of connections refuses it, building beside stops, and
  // once the builds beside have ended and the server has had a moment to
  // count their connections, and any just closed, as gone, it is tried once more.
  template <typename Connect>
  decltype(auto) writing_connection(const Connect& connect) {
    try {
      return connect();
    } catch (const ConnectionLimitReached&) {
      beside_.stop_and_wait();
    }
    std::this_thread::sleep_for(kConnectionRetryPause);
    return connect();
  }

  Session open_beside() {
    try {
      return Session(address_, BuildThread::beside);
    } catch (const ConnectionLimitReached&) {
      beside_.stop();
      throw;
    }
  }

  // The builds beside the writing thread going on, and whether the server's
  // limit of connections stopped them.
  class Beside {
   public:
    bool stopped() const EXCLUDES(mutex_) {
      base::MutexLock lock(mutex_);
      return stopped_;
    }
    void stop() EXCLUDES(mutex_) {
      base::MutexLock lock(mutex_);
      stopped_ = true;
    }
    // Stops building beside and waits for the builds going on to end.
    void stop_and_wait() EXCLUDES(mutex_) {
      base::MutexLock lock(mutex_);
      stopped_ = true;
      while (going_ > 0) ended_.wait(mutex_);
    }
    // Counts a build as going; throws where building beside was stopped.
    void begin() EXCLUDES(mutex_) {
      base::MutexLock lock(mutex_);
      if (stopped_) throw ConnectionLimitReached("the server's limit of connections stopped building beside");
      ++going_;
    }
    void end() EXCLUDES(mutex_) {
      base::MutexLock lock(mutex_);
      --going_;
      ended_.notify_all();
    }

   private:
    mutable base::Mutex mutex_;
    size_t going_ GUARDED_BY(mutex_) = 0;
    bool stopped_ GUARDED_BY(mutex_) = false;
    base::CondVar ended_;
  };

  // One build beside, counted while it lasts.
  class BuildBeside {
   public:
    explicit BuildBeside(SessionTarget& target) : beside_(target.beside_) { beside_.begin(); }
    ~BuildBeside() { beside_.end(); }
    BuildBeside(const BuildBeside&) = delete;
    BuildBeside& operator=(const BuildBeside&) = delete;

   private:
    Beside& beside_;
  };

  // The first write's preparation: the database's lock, then the work tables
  // of runs that ended without removing theirs dropped.
  void begin_writing(Session& session) {
    if (ready_.load(std::memory_order_acquire)) return;
    if (session.dialect().lock != LockStyle::none && !lock_) {
      writing_connection([&] { lock_.emplace(address_); });
      try {
        lock_database(*lock_, waited_ ? kTargetLockRetrySeconds : kTargetLockWaitSeconds);
      } catch (...) {
        lock_.reset();
        waited_ = true;
        throw;
      }
    }
    drop_work_tables(session, note_);
    ready_.store(true, std::memory_order_release);
  }

  Address address_;
  TargetNote note_;
  // The first write's preparation, made on the writing thread before any
  // build beside it (concurrent_builds is 1 until then): those only read
  // ready_, true by then.
  std::optional<Session> lock_;    // the session that holds the database's lock
  std::atomic<bool> ready_{false}; // the first write's preparation is done
  bool waited_ = false;            // a write waited for the lock in vain
  Beside beside_;
};

}  // namespace quarrow::writers
