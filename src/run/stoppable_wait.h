#pragma once
// wait_unless_stopped: a step that may block for long (opening a connection
// to a server that does not answer) carried out so that a stop ends the
// wait at once.
//
// The step runs on a thread of its own while the run's thread waits for it,
// looking at the stop request several times a second. When a stop comes
// first, the run's thread throws run::RunStopped and leaves the step's
// thread behind: it ends whenever the step returns, and destroys what the
// step made (closing the connection it opened) itself. So the step must own
// everything it touches: it is a callable that holds its inputs by value,
// and it must not report, count or touch the run state. The process waits
// for the steps left behind before it ends (control/program.h), or ends
// without its static destructors while they still run.
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/mutex.h"
#include "run/run_progress.h"

namespace quarrow::run {

// How often a wait looks at the stop request.
inline constexpr std::chrono::milliseconds kStopLookInterval{50};

// Runs `step` (a callable returning a movable T) as above and returns its
// result, or throws what it threw. Tells control.waiting `waiting_for`
// first and an empty text at the end. Throws RunStopped when a stop is
// requested before the step has ended (also when one was requested before
// the call: the step is not started then).
template <typename Step>
auto wait_unless_stopped(RunControl& control, const std::string& waiting_for, Step step) {
  using Result = decltype(step());
  struct Shared {
    base::Mutex mutex;
    base::CondVar done_cv;
    bool done GUARDED_BY(mutex) = false;
    std::optional<Result> result GUARDED_BY(mutex);
    std::exception_ptr failure GUARDED_BY(mutex);
  };
  if (control.stop_requested) throw RunStopped();
  if (control.waiting) control.waiting(waiting_for);
  struct Untold {  // the wait's end is told however the wait ends
    RunControl& control;
    ~Untold() {
      if (control.waiting) control.waiting({});
    }
  } untold{control};

  auto shared = std::make_shared<Shared>();
  // The thread holds the shared state and the step; whichever of the two
  // threads lets the state go last destroys the result. Everything the
  // thread holds is gone before it counts itself off.
  std::shared_ptr<std::atomic<int>> running = control.steps_running;
  ++*running;
  struct Uncounted {  // the count is taken back when the thread cannot be started
    std::atomic<int>* running;
    ~Uncounted() {
      if (running) --*running;
    }
  } uncounted{running.get()};
  std::thread thread([shared, running, step = std::move(step)]() mutable {
    {
      Step own_step = std::move(step);
      std::shared_ptr<Shared> own_shared = std::move(shared);
      std::optional<Result> result;
      std::exception_ptr failure;
      try {
        result.emplace(own_step());
      } catch (...) {
        failure = std::current_exception();
      }
      base::MutexLock lock(own_shared->mutex);
      own_shared->result = std::move(result);
      own_shared->failure = failure;
      own_shared->done = true;
      own_shared->done_cv.notify_all();
    }
    --*running;
  });
  uncounted.running = nullptr;

  // A step that ends is joined; only one that a stop leaves behind is let go
  // (a process whose detached threads end as it exits can hang on Windows).
  base::MutexLock lock(shared->mutex);
  while (!shared->done) {
    if (control.stop_requested) {
      thread.detach();
      throw RunStopped();
    }
    shared->done_cv.wait_until(shared->mutex, std::chrono::steady_clock::now() + kStopLookInterval);
  }
  lock.unlock();
  thread.join();
  base::MutexLock done(shared->mutex);
  if (shared->failure) std::rethrow_exception(shared->failure);
  return std::move(*shared->result);
}

}  // namespace quarrow::run
