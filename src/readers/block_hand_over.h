#pragma once
// BlockHandOver: the row blocks of one statement passed between the thread
// that fetches them and the thread that turns them into cells, so that the
// driver fetches the next block while the last is converted. The blocks
// live in a few buffer sets, each known by its index (0 to sets - 1), all
// free at first. The fetching thread takes a free set, fetches into it and
// puts it as filled; at the result's end it puts the end, or on a failure
// the failure as thrown. The converting thread takes the filled sets in the
// order they were filled, then the end (none) or the failure (rethrown),
// and gives each set back once it has read it. Until a set is given back
// only the converting thread reads it; while it is free or being filled
// only the fetching thread touches it. stop() (the converting thread leaves
// early) makes take_free give none, so that the fetching thread ends.
#include <cstddef>
#include <deque>
#include <exception>
#include <optional>

#include "base/mutex.h"

namespace quarrow::readers {

class BlockHandOver {
 public:
  explicit BlockHandOver(size_t sets);

  // The fetching thread's side. take_free waits for a free set; none once stopped.
  std::optional<size_t> take_free() EXCLUDES(mutex_);
  void put_filled(size_t set) EXCLUDES(mutex_);
  void put_end() EXCLUDES(mutex_);
  void put_failure(std::exception_ptr failure) EXCLUDES(mutex_);

  // The converting thread's side. take_filled waits for the next filled set;
  // none at the end; rethrows the failure once the sets filled before it
  // have been taken.
  std::optional<size_t> take_filled() EXCLUDES(mutex_);
  void give_back(size_t set) EXCLUDES(mutex_);
  void stop() EXCLUDES(mutex_);

 private:
  base::Mutex mutex_;
  base::CondVar changed_;
  std::deque<size_t> free_ GUARDED_BY(mutex_);
  std::deque<size_t> filled_ GUARDED_BY(mutex_);
  bool ended_ GUARDED_BY(mutex_) = false;
  std::exception_ptr failure_ GUARDED_BY(mutex_);
  bool stopped_ GUARDED_BY(mutex_) = false;
};

}  // namespace quarrow::readers
