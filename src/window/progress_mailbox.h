#pragma once
// ProgressMailbox: the latest progress of a run, handed from the threads
// that run it to the window thread without flooding the window. Qt-free and
// thread-safe: post() may be called from several threads at once.
//
// It also remembers how many rows each table gave in the window's last run
// that read it, so that a read can be shown against that total while it
// lasts; a write is shown against the rows of the table it writes.
#include <cstddef>
#include <map>
#include <string>

#include "base/mutex.h"
#include "run/run_progress.h"

namespace quarrow::window {

// A copy of a TableProgress that outlives the call that reported it.
struct ProgressNote {
  std::string download;
  std::string verb;
  std::string table;
  size_t rows = 0;
  size_t total = 0;  // rows in all, when known: the table's own (a write), or its last run's (a read); else 0
};

class ProgressMailbox {
 public:
  // Keeps `progress` as the latest note. True when the window must be told
  // (nothing was waiting for it); false when a notice is already on its way,
  // which will hand over this note too.
  bool post(const run::TableProgress& progress) EXCLUDES(mutex_);
  // The latest note; re-arms the notice for the next post().
  ProgressNote take() EXCLUDES(mutex_);
  // After a run: the rows each of its reads gave become the totals of the
  // next runs' reads of those tables. A stopped run's last read is left
  // out: it did not read its table whole.
  void end_run(bool stopped) EXCLUDES(mutex_);

 private:
  base::Mutex mutex_;
  ProgressNote latest_ GUARDED_BY(mutex_);
  bool waiting_ GUARDED_BY(mutex_) = false;
  std::string last_read_ GUARDED_BY(mutex_);                 // the key of the latest read's table
  std::map<std::string, size_t> read_now_ GUARDED_BY(mutex_);   // by download and table: rows of this run's reads
  std::map<std::string, size_t> read_last_ GUARDED_BY(mutex_);  // the same, of the last run that read them
};

}  // namespace quarrow::window
