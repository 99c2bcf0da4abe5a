/*
 * Passes buffer set indexes between two threads through two queues under one mutex. Both sides
 * wait on the same condition variable, hence notify_all after each change and a loop that tests
 * its own condition again on waking.
 */
#include "readers/block_hand_over.h"

namespace quarrow::readers {

BlockHandOver::BlockHandOver(size_t sets) {
  base::MutexLock lock(mutex_);
  for (size_t s = 0; s < sets; ++s) free_.push_back(s);
}

std::optional<size_t> BlockHandOver::take_free() {
  base::MutexLock lock(mutex_);
  while (free_.empty() && !stopped_) changed_.wait(mutex_);
  // A stop wins over free sets: even with some left, the fetching thread gets none.
  if (stopped_) return std::nullopt;
  const size_t set = free_.front();
  free_.pop_front();
  return set;
}

void BlockHandOver::put_filled(size_t set) {
  {
    base::MutexLock lock(mutex_);
    filled_.push_back(set);
  }
  changed_.notify_all();
}

void BlockHandOver::put_end() {
  {
    base::MutexLock lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

void BlockHandOver::put_failure(std::exception_ptr failure) {
  {
    base::MutexLock lock(mutex_);
    failure_ = std::move(failure);
  }
  changed_.notify_all();
}

std::optional<size_t> BlockHandOver::take_filled() {
  base::MutexLock lock(mutex_);
  while (filled_.empty() && !ended_ && !failure_) changed_.wait(mutex_);
  // Filled sets go first: with two sets queued and a failure stored, two calls return sets and the
  // third rethrows.
  if (!filled_.empty()) {
    const size_t set = filled_.front();
    filled_.pop_front();
    return set;
  }
  if (failure_) std::rethrow_exception(failure_);
  return std::nullopt;
}

void BlockHandOver::give_back(size_t set) {
  {
    base::MutexLock lock(mutex_);
    free_.push_back(set);
  }
  changed_.notify_all();
}

void BlockHandOver::stop() {
  {
    base::MutexLock lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

}  // namespace quarrow::readers
