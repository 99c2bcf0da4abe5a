/*
 * Builds the status texts from plain values, without touching the window. During a run
 * progress_text() formats the newest note and the elapsed time, while a RunTally hears the run's
 * lines and keeps counts and the first cause. Afterwards verdict_kind() sorts the tally and the
 * export count into one of four outcomes, verdict_text() words it, and last_run_text() shortens
 * that wording for the status row.
 */
#include "window/run_status.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "run/run_progress.h"

namespace quarrow::window {
namespace {

// The beginnings of the reports that carry another failure's text.
constexpr std::array<std::string_view, 2> kWrappers{
    "Error getting environment keys: ",
    "Processing stopped because of error ",
};

// The longest verdict the status row shows whole.
constexpr size_t kStatusVerdictChars = 100;

// 1234567 -> "1,234,567"
std::string grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  // Commas go in from the right, so the positions still to come stay valid: 1234567 becomes
  // "1234,567" at 4, then "1,234,567" at 1.
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

std::string counted(int64_t n, std::string_view one, std::string_view many) {
  const auto count = static_cast<uint64_t>(std::max<int64_t>(n, 0));
  return grouped(count) + " " + std::string(count == 1 ? one : many);
}

std::string rows_text(const ProgressNote& note) {
  // A read's total comes from an earlier run, and the table may have grown since. Past that total
  // only the plain count is shown, so no share above 100% appears; a zero total never reaches the
  // division.
  if (note.total == 0 || note.rows > note.total) return counted(static_cast<int64_t>(note.rows), "row", "rows");
  // The cast cuts the fraction off: 1,199 of 1,200 rows is 99.9 and shows as 99%.
  const auto share = static_cast<int>(100.0 * static_cast<double>(note.rows) / static_cast<double>(note.total));
  return fmt::format("{} of {} {}, {}%", grouped(note.rows), grouped(note.total), note.total == 1 ? "row" : "rows",
                     share);
}

// The first line of a message, without the report's wrapping.
std::string cause_of(std::string_view text) {
  // Each wrapper is tried once, in the array's order, so a text that begins with the first and
  // goes on with the second loses both.
  for (std::string_view wrapper : kWrappers)
    if (text.starts_with(wrapper)) text.remove_prefix(wrapper.size());
  return std::string(text.substr(0, text.find('\n')));
}

// "File {path} created." and "File {path} created/amended. ...": the path.
std::optional<std::string> created_file(std::string_view line) {
  constexpr std::string_view kFile = "File ";
  if (!line.starts_with(kFile)) return std::nullopt;
  // The last " created" is taken because the path may contain that word itself. In "File created."
  // it is found at 4, before the prefix ends at 5; the check below rejects that, as the path's
  // length would wrap around.
  const size_t at = line.rfind(" created");
  if (at == std::string_view::npos || at < kFile.size()) return std::nullopt;
  const std::string_view rest = line.substr(at);
  if (rest != " created." && !rest.starts_with(" created/amended.")) return std::nullopt;
  return std::string(line.substr(kFile.size(), at - kFile.size()));
}

}  // namespace

std::string elapsed_text(double seconds) {
  // Negative times count as zero and fractions are dropped: 3725.9 becomes 3725, which gives 1, 2
  // and 5, shown as "1:02:05".
  const auto whole = static_cast<int64_t>(std::floor(std::max(seconds, 0.0)));
  const int64_t h = whole / 3600;
  const int64_t m = whole / 60 % 60;
  const int64_t s = whole % 60;
  return h > 0 ? fmt::format("{}:{:02}:{:02}", h, m, s) : fmt::format("{}:{:02}", m, s);
}

std::string progress_text(std::string_view runtype, std::string_view config, const std::optional<ProgressNote>& note,
                          double seconds, RunPhase phase, std::string_view waiting_for) {
  if (phase == RunPhase::waiting) return std::string(kWaitingForFolderText);
  std::string text = fmt::format("{} {} / {}", phase == RunPhase::running ? "Running" : "Stopping", runtype, config);
  if (!waiting_for.empty())
    text += fmt::format(": {}", waiting_for);
  else if (note)
    text += fmt::format(": {}, {} {}, {}", note->download, note->verb, note->table, rows_text(*note));
  text += ", " + elapsed_text(seconds);
  if (phase == RunPhase::closing) text += "; the window closes when the run has stopped";
  return text;
}

void RunTally::hear(std::string_view line, std::optional<run::LogLevel> level) {
  if (level == run::LogLevel::info) {
    if (auto file = created_file(line); file && *file != last_file_) {
      ++files_;
      last_file_ = std::move(*file);
    }
    return;
  }
  if (level != run::LogLevel::error && level != run::LogLevel::warning) return;
  const bool error = level == run::LogLevel::error;
  if (!error && line == run::kRunStoppedText) return;  // the stop is a verdict of its own
  ++(error ? errors_ : warnings_);
  // Errors and warnings compete for this one place, so a warning heard before any error stays the
  // cause shown.
  if (first_cause_.empty()) {
    first_cause_ = cause_of(line);
    first_is_error_ = error;
  }
}

VerdictKind verdict_kind(const RunTally& tally, int64_t exports, bool stopped) {
  // The order of the tests matters: a stop outranks any errors, and warnings alone never make a
  // run failed, even with no exports.
  if (stopped) return VerdictKind::stopped;
  if (tally.errors() == 0 && tally.warnings() == 0) return VerdictKind::completed;
  if (tally.errors() > 0 && exports == 0) return VerdictKind::failed;
  return VerdictKind::completed_with_slips;
}

std::string verdict_text(const RunTally& tally, int64_t exports, bool stopped) {
  const VerdictKind kind = verdict_kind(tally, exports, stopped);
  if (kind == VerdictKind::stopped) return "Stopped by the operator after " + counted(exports, "export", "exports");
  if (kind == VerdictKind::completed) return "Completed: " + counted(exports, "export", "exports");
  if (kind == VerdictKind::failed) {
    std::string text = "Failed: " + tally.first_cause();
    // The cause already shown is not counted again. With 23 errors, 22 followed if the cause was
    // one of them, but all 23 if it was a warning.
    const int64_t followed = tally.errors() - (tally.first_cause_is_error() ? 1 : 0);
    if (followed > 0) text += "; " + counted(followed, "error", "errors") + " followed";
    return text;
  }
  std::string slips = tally.errors() > 0 ? counted(tally.errors(), "error", "errors") : "";
  if (tally.warnings() > 0) slips += (slips.empty() ? "" : " and ") + counted(tally.warnings(), "warning", "warnings");
  return "Completed with " + slips + ": first: " + tally.first_cause();
}

std::string last_run_text(std::string_view verdict, std::string_view runtype, std::string_view config, int64_t exports,
                          int64_t files, double seconds) {
  // The limit counts bytes, so the cut moves back while it stands on a UTF-8 continuation byte. A
  // three-byte character starting at byte 99 moves it from 100 to 99.
  size_t cut = std::min(verdict.size(), kStatusVerdictChars);
  while (cut < verdict.size() && cut > 0 && (static_cast<unsigned char>(verdict[cut]) & 0xC0) == 0x80) --cut;
  std::string text(verdict.substr(0, cut));  // whole UTF-8 sequences
  if (cut < verdict.size()) text += "...";
  text += fmt::format("  ({} / {}, {}", runtype, config, counted(exports, "export", "exports"));
  if (files > 0) text += ", " + counted(files, "file", "files");
  text += ", " + elapsed_text(seconds) + ")";
  return text;
}

}  // namespace quarrow::window
