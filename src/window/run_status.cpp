/*
 * Builds the status row's wording from plain values and keeps no state. Counts go through counted,
 * which groups digits and picks singular or plural, and durations through elapsed_text, so the
 * running and finished texts show numbers alike.
 */
#include "window/run_status.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace quarrow::window {
namespace {

// 1234567 -> "1,234,567"
std::string grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so an insertion never shifts a position still to come: 1234567 gets its
  // commas at 4, then at 1.
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

std::string counted(uint64_t n, std::string_view one, std::string_view many) {
  return grouped(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

std::string elapsed_text(double seconds) {
  // A negative duration counts as zero, and a fraction is cut: 59.9 shows as 0:59.
  const auto whole = static_cast<int64_t>(std::floor(std::max(seconds, 0.0)));
  const int64_t h = whole / 3600;
  // Minutes wrap at the hour: 3725 seconds give 1, 2 and 5, shown as 1:02:05.
  const int64_t m = whole / 60 % 60;
  const int64_t s = whole % 60;
  return h > 0 ? fmt::format("{}:{:02}:{:02}", h, m, s) : fmt::format("{}:{:02}", m, s);
}

std::string progress_text(std::string_view runtype, std::string_view config, const std::optional<ProgressNote>& note,
                          double seconds, RunPhase phase) {
  if (phase == RunPhase::waiting) return std::string(kWaitingForFolderText);
  std::string text = fmt::format("{} {} / {}", phase == RunPhase::running ? "Running" : "Stopping", runtype, config);
  if (note)
    text += fmt::format(": {}, {} {}, {}", note->download, note->verb, note->table, counted(note->rows, "row", "rows"));
  text += ", " + elapsed_text(seconds);
  if (phase == RunPhase::closing) text += "; the window closes when the run has stopped";
  return text;
}

std::string last_run_text(std::string_view runtype, std::string_view config, int64_t exports, int64_t errors,
                          double seconds, bool stopped) {
  // Negative counts become 0 before the cast, which would otherwise turn -1 into a huge unsigned
  // number.
  return fmt::format("Last run: {} / {}{}, {}, {}, {}", runtype, config, stopped ? ", stopped" : "",
                     counted(static_cast<uint64_t>(std::max<int64_t>(exports, 0)), "export", "exports"),
                     counted(static_cast<uint64_t>(std::max<int64_t>(errors, 0)), "error", "errors"),
                     elapsed_text(seconds));
}

}  // namespace quarrow::window
