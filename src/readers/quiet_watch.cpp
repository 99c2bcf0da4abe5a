/*
 * Bounds how long a read may stay silent by comparing the clock with last_, the shared time stamp
 * that watch() and row() move on. The watcher thread started by the constructor sleeps in run()
 * until last_ plus the quiet time; when that passes, it marks the watch expired, sends the cancel
 * from a detached thread and waits for the destructor to set done_. The reading thread meets that
 * cancel again in watch(), which waits for it before it takes another statement. The three text
 * functions only word the messages for these outcomes.
 */
#include "readers/quiet_watch.h"

#include <algorithm>
#include <cstdio>

namespace quarrow::readers {
namespace {

using Clock = std::chrono::steady_clock;

// The minutes as the setting is written: a whole number, or a decimal.
std::string minutes_text(std::chrono::milliseconds quiet) {
  // %g drops trailing zeros: 900000 ms reads "15 minutes", 90000 ms "1.5 minutes" and 60000 ms "1
  // minute".
  const double minutes = static_cast<double>(quiet.count()) / 60000.0;
  char text[32];
  std::snprintf(text, sizeof text, "%g", minutes);
  return std::string(text) + (minutes == 1.0 ? " minute" : " minutes");
}

}  // namespace

std::string quiet_failure_text(std::chrono::milliseconds quiet) {
  return "the data source gave no row for " + minutes_text(quiet) + " (SOURCETIMEOUT): its read was cancelled";
}

std::string quiet_read_unanswered_text(std::chrono::milliseconds quiet) {
  return "The data source gave no row for " + minutes_text(quiet) +
         " (SOURCETIMEOUT): its read was cancelled, and its driver does not give the read back: the run ends here.";
}

std::string quiet_connect_unanswered_text(std::chrono::milliseconds quiet) {
  return "The data source did not answer for " + minutes_text(quiet) +
         " (SOURCETIMEOUT) while it was connected to, and its driver does not give up: the run ends here.";
}

QuietWatch::QuietWatch(const SourceWatch& watch, std::string unanswered)
    : settings_(watch), unanswered_(std::move(unanswered)) {
  {
    base::MutexLock lock(mutex_);
    last_ = Clock::now();
  }
  // A quiet time of zero leaves watcher_ without a thread, which is why the destructor asks
  // joinable() first.
  if (settings_.quiet.count() > 0) watcher_ = std::thread([this] { run(); });
}

QuietWatch::~QuietWatch() {
  {
    base::MutexLock lock(mutex_);
    done_ = true;
  }
  changed_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

std::chrono::milliseconds QuietWatch::answer_bound() const {
  return std::min<std::chrono::milliseconds>(settings_.quiet, std::chrono::minutes(1));
}

void QuietWatch::watch(SQLHSTMT statement) {
  std::shared_ptr<Cancel> cancel;
  {
    base::MutexLock lock(mutex_);
    // Taken out under mutex_ but waited for without it, so that run() and row() are not held up
    // meanwhile.
    cancel = std::move(cancel_);
  }
  if (cancel) {
    const Clock::time_point give_up = Clock::now() + answer_bound();
    bool returned = false;
    {
      base::MutexLock lock(cancel->mutex);
      while (cancel->running && Clock::now() < give_up) cancel->returned.wait_until(cancel->mutex, give_up);
      returned = !cancel->running;
    }
    if (!returned && settings_.unanswered) settings_.unanswered(unanswered_);
  }
  base::MutexLock lock(mutex_);
  statement_ = statement;
  last_ = Clock::now();
}

void QuietWatch::row() {
  base::MutexLock lock(mutex_);
  last_ = Clock::now();
}

bool QuietWatch::expired() const {
  base::MutexLock lock(mutex_);
  return expired_;
}

void QuietWatch::run() {
  base::MutexLock lock(mutex_);
  while (!done_) {
    const Clock::time_point deadline = last_ + settings_.quiet;
    // row() does not wake the watcher. With 15 minutes of quiet and a row at minute 10, it wakes
    // at 15, finds the deadline moved to 25 and sleeps again.
    if (Clock::now() < deadline) {
      changed_.wait_until(mutex_, deadline);
      continue;
    }
    // Set before the cancel goes out, so that a reader whose call fails because of it already
    // finds expired() true.
    expired_ = true;
    if (statement_ != SQL_NULL_HSTMT) {
      // A driver may hold the cancel as long as its frozen server holds the
      // read: the thread is left to it, and the statement is freed only
      // once it has returned (watch()).
      cancel_ = std::make_shared<Cancel>();
      // The thread holds its own copies of the handle and the shared Cancel and touches nothing of
      // the QuietWatch, which may be gone before SQLCancel returns.
      std::thread([cancel = cancel_, statement = statement_] {
        SQLCancel(statement);
        base::MutexLock returned(cancel->mutex);
        cancel->running = false;
        cancel->returned.notify_all();
      }).detach();
    }
    const Clock::time_point give_up = Clock::now() + answer_bound();
    while (!done_ && Clock::now() < give_up) changed_.wait_until(mutex_, give_up);
    if (done_) return;
    // The callback runs without mutex_, so it cannot block a thread calling row() or watch().
    lock.unlock();
    if (settings_.unanswered) settings_.unanswered(unanswered_);
    return;
  }
}

}  // namespace quarrow::readers
