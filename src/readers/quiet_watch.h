#pragma once
// QuietWatch: the bound on a data source that stops answering. While one
// read of a connection runs, a watcher thread notes when the read last had
// a row (or began); once the connection's SourceWatch::quiet has passed
// without one, it asks the driver to cancel the read (SQLCancel, from a
// thread of its own, as a driver may block in it while its server is
// frozen), and the read then fails with quiet_failure_text(). A driver that
// does not give the blocked call back within as long again (at most a
// minute) leaves the read for good: the watcher hands its `unanswered`
// text to SourceWatch::unanswered, which ends the process. Watching no
// statement (a connecting), it has nothing to cancel and only waits so.
// A statement is let go (watch() of another, or of none) only once a cancel
// sent to it has returned, so that no cancel reaches a freed statement.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/mutex.h"
#include "readers/odbc.h"

namespace quarrow::readers {

// "the data source gave no row for 15 minutes (SOURCETIMEOUT): its read was cancelled"
std::string quiet_failure_text(std::chrono::milliseconds quiet);
// What ends the run when a cancelled read is not given back.
std::string quiet_read_unanswered_text(std::chrono::milliseconds quiet);
// What ends the run when connecting does not end.
std::string quiet_connect_unanswered_text(std::chrono::milliseconds quiet);

class QuietWatch {
 public:
  // Watches nothing when watch.quiet is zero.
  QuietWatch(const SourceWatch& watch, std::string unanswered);
  ~QuietWatch();  // after the read has ended, either way
  QuietWatch(const QuietWatch&) = delete;
  QuietWatch& operator=(const QuietWatch&) = delete;

  // The statement being read (none between statements); the time starts
  // again. Waits for a cancel sent to the statement watched before.
  void watch(SQLHSTMT statement) EXCLUDES(mutex_);
  // A row, or a block of rows, has come.
  void row() EXCLUDES(mutex_);
  // Whether the quiet time has passed and the read was cancelled.
  bool expired() const EXCLUDES(mutex_);

 private:
  void run() EXCLUDES(mutex_);
  // The bound on the driver's answer to a cancel: the quiet time, at most a minute.
  std::chrono::milliseconds answer_bound() const;

  // A cancel under way, shared with the thread that sends it (which may
  // outlive the watch when the driver never answers).
  struct Cancel {
    base::Mutex mutex;
    base::CondVar returned;
    bool running GUARDED_BY(mutex) = true;
  };

  const SourceWatch settings_;
  const std::string unanswered_;
  mutable base::Mutex mutex_;
  base::CondVar changed_;
  SQLHSTMT statement_ GUARDED_BY(mutex_) = SQL_NULL_HSTMT;
  std::chrono::steady_clock::time_point last_ GUARDED_BY(mutex_);
  bool expired_ GUARDED_BY(mutex_) = false;
  bool done_ GUARDED_BY(mutex_) = false;
  std::shared_ptr<Cancel> cancel_ GUARDED_BY(mutex_);
  std::thread watcher_;  // started last
};

}  // namespace quarrow::readers
