#include "downloads/progress.h"

#include <cstdio>

#include "base/platform.h"

namespace quarrow::downloads {

ProgressLine::ProgressLine(std::string_view verb, std::string_view table, const run::ProgressObserver* observer,
                           std::string_view download)
    : enabled_(base::error_output_is_terminal()),
      observer_(observer && *observer ? observer : nullptr),
      label_(std::string(verb) + " " + std::string(table)),
      verb_(verb),
      table_(table),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {
  note_ = {download, verb_, table_, 0};
  if (observer_) (*observer_)(note_);
}

ProgressLine::~ProgressLine() {
  if (drawn_) {
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
  }
}

void ProgressLine::update(size_t rows) {
  if (observer_) {
    note_.rows = rows;
    (*observer_)(note_);
  }
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < std::chrono::milliseconds(200) && drawn_) return;
  if (!drawn_ && now - start_ < std::chrono::milliseconds(500)) return;  // quick work shows nothing
  last_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(rows) / seconds : 0.0;
  std::fprintf(stderr, "\r\x1b[K%s: %zu rows, %.0f rows/s", label_.c_str(), rows, rate);
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace quarrow::downloads
