#pragma once
// What a run reports while it works, beside its messages, and how it is
// asked to stop (RunControl). The terminal's progress line and the operator
// window's progress row both hear TableProgress; the window's Stop sets
// stop_requested, which a run looks at only at its safe points: between the
// row blocks of a read and between downloads. A download stopped during its
// reads writes nothing; one that has begun writing finishes.
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>

namespace quarrow::run {

struct TableProgress {
  std::string_view download;  // the run type of the download, e.g. "customers"
  std::string_view verb;      // "Reading" or "Writing"
  std::string_view table;     // the source table read or the output written
  size_t rows = 0;            // rows so far
  size_t total = 0;           // rows in all, when known (a write's table); 0 when not
};

// Told what a run waits for before it can go on ("Connecting to MySQL
// db.example:3306..."), and an empty text once it no longer waits. Called on
// the run's thread; must not throw.
using WaitObserver = std::function<void(std::string_view waiting_for)>;

// May be called from several threads at once (parallel reads); must not throw.
using ProgressObserver = std::function<void(const TableProgress&)>;

// The control of a run, which every thread may touch: stop_requested is set
// from any thread (the window's Stop) and cleared before a run; `progress`
// is set by the run's thread before a run, stays as it is while the run
// lasts, and is called from every thread that reads or writes.
struct RunControl {
  std::atomic<bool> stop_requested{false};
  ProgressObserver progress;  // empty: no observer beside the terminal line
  WaitObserver waiting;       // set and called as `progress` is; empty: none
  // How many steps of run/stoppable_wait.h are still running, those that a
  // stop left behind included; each holds a share of it and counts itself
  // off as the last thing it does.
  std::shared_ptr<std::atomic<int>> steps_running = std::make_shared<std::atomic<int>>(0);
};

// Thrown at a safe point of a read when a stop was requested; the download
// that was reading ends without writing and without an error message.
class RunStopped : public std::exception {
 public:
  const char* what() const noexcept override { return "Run stopped by the operator."; }
};

inline constexpr std::string_view kRunStoppedText = "Run stopped by the operator.";

}  // namespace quarrow::run
