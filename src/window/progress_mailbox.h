#pragma once
// ProgressMailbox: the latest progress of a run, handed from the threads
// that run it to the window thread without flooding the window. Qt-free and
// thread-safe: post() may be called from several threads at once.
#include <cstddef>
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
};

class ProgressMailbox {
 public:
  // Keeps `progress` as the latest note. True when the window must be told
  // (nothing was waiting for it); false when a notice is already on its way,
  // which will hand over this note too.
  bool post(const run::TableProgress& progress);
  // The latest note; re-arms the notice for the next post().
  ProgressNote take();

 private:
  base::Mutex mutex_;
  ProgressNote latest_ GUARDED_BY(mutex_);
  bool waiting_ GUARDED_BY(mutex_) = false;
};

}  // namespace quarrow::window
