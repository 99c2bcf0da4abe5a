#pragma once
// A progress line on the error output for long reads and writes: the table,
// the rows so far and the rate, redrawn in place at most a few times a
// second. Shown only when the error output is a terminal; never part of the
// messages, standard output or the log. The line is cleared when done.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace quarrow::downloads {

class ProgressLine {
 public:
  ProgressLine(std::string_view verb, std::string_view table);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void update(size_t rows);

 private:
  bool enabled_;
  bool drawn_ = false;
  std::string label_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace quarrow::downloads
