#pragma once
// A progress line on the error output for long reads and writes: the table,
// the rows so far and the rate, redrawn in place at most a few times a
// second. Shown only when the error output is a terminal; never part of the
// messages, standard output or the log. The line is cleared when done.
// Every update also goes to the run's progress observer, if it has one.
//
// A ProgressBoard is one such line shared by the tables worked on at once
// (several reads and a write): it shows all of them, "Reading STOCK 3072,
// STOCK_CAT 1024 | Writing SageTaxCodes 512". Its ProgressLines may be
// updated from several threads (one ProgressLine by one thread), but only
// the thread that made the board draws it, on its own updates and ticks, so
// that it can clear the line before each message that it reports.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "run/run_progress.h"

namespace quarrow::downloads {

class ProgressBoard {
 public:
  ProgressBoard();
  ~ProgressBoard();  // clears the line
  ProgressBoard(const ProgressBoard&) = delete;
  ProgressBoard& operator=(const ProgressBoard&) = delete;

  // On the board's thread: redraws the line if it is due / erases it until
  // the next redraw. Elsewhere they do nothing.
  void tick();
  void clear();

 private:
  friend class ProgressLine;
  struct Entry {
    const void* owner;
    std::string verb;
    std::string table;
    size_t rows;
    std::chrono::steady_clock::time_point start;
  };
  void add(const void* owner, std::string_view verb, std::string_view table);
  void remove(const void* owner);
  void update(const void* owner, size_t rows);
  void draw_locked(std::chrono::steady_clock::time_point now) REQUIRES(mutex_);
  void maybe_draw_locked() REQUIRES(mutex_);
  void clear_locked() REQUIRES(mutex_);
  bool on_board_thread() const { return std::this_thread::get_id() == thread_; }

  const bool enabled_;
  const std::thread::id thread_;
  base::Mutex mutex_;
  std::vector<Entry> entries_ GUARDED_BY(mutex_);
  bool drawn_ GUARDED_BY(mutex_) = false;
  std::chrono::steady_clock::time_point last_ GUARDED_BY(mutex_);
};

class ProgressLine {
 public:
  // Without a board, the line has one of its own. `total`: the rows in all,
  // when known (those of the table written), for the observer.
  ProgressLine(std::string_view verb, std::string_view table, const run::ProgressObserver* observer = nullptr,
               std::string_view download = {}, ProgressBoard* board = nullptr, size_t total = 0);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void update(size_t rows);

 private:
  const run::ProgressObserver* observer_;
  std::string verb_;
  std::string table_;
  run::TableProgress note_;
  std::unique_ptr<ProgressBoard> own_board_;
  ProgressBoard* board_;
};

}  // namespace quarrow::downloads
