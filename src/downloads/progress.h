#pragma once
// A progress line on the error output for long reads and writes: the table,
// the rows so far and the rate, redrawn in place at most a few times a
// second. Shown only when the error output is a terminal; never part of the
// messages, standard output or the log. The line is cleared when done.
// Every update also goes to the run's progress observer, if it has one.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "run/run_progress.h"

namespace quarrow::downloads {

class ProgressLine {
 public:
  ProgressLine(std::string_view verb, std::string_view table, const run::ProgressObserver* observer = nullptr,
               std::string_view download = {});
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void update(size_t rows);

 private:
  bool enabled_;
  const run::ProgressObserver* observer_;
  run::TableProgress note_;
  bool drawn_ = false;
  std::string label_;
  std::string verb_;
  std::string table_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace quarrow::downloads
