#pragma once
// The texts of the window's status row: the progress of the run under way,
// then how the last run went, and the verdict that also ends the pane's
// lines of a run. Qt-free.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "run/messages.h"
#include "window/progress_mailbox.h"

namespace quarrow::window {

// Whole seconds as "m:ss", or "h:mm:ss" from an hour on: 14 -> "0:14".
std::string elapsed_text(double seconds);

// Where a run under way stands, as the window sees it.
enum class RunPhase {
  waiting,   // for another process to release the working folder
  running,
  stopping,  // a stop was asked for
  closing,   // a stop was asked for by closing the window
};

inline constexpr std::string_view kWaitingForFolderText = "Waiting for another Quarrow run in this folder...";
// Run with "Purchase Credits/pc" selected, which stands for no run type.
inline constexpr std::string_view kNoDownloadText = "Purchase Credits has no download";

// "Running all / DEMO: customers, Reading SALES_LEDGER, 1,200 rows, 0:07";
// with a total, "600 of 1,200 rows, 50%"; before the first note "Running
// all / DEMO, 0:00"; while the run waits for something (`waiting_for`, such
// as "Connecting to MySQL db:3306..."), that in place of the note. Once a
// stop is asked for, "Stopping" in place of "Running", and when the window
// is to close after it, "Stopping ..., 0:07; the window closes when the run
// has stopped". While waiting for the working folder, kWaitingForFolderText.
std::string progress_text(std::string_view runtype, std::string_view config, const std::optional<ProgressNote>& note,
                          double seconds, RunPhase phase, std::string_view waiting_for = {});

enum class VerdictKind { completed, completed_with_slips, failed, stopped };

// What the window heard of one run: its messages' levels and texts, and
// what it counted.
class RunTally {
 public:
  // A line of the run as the pane shows it; no level for a printed line.
  void hear(std::string_view line, std::optional<run::LogLevel> level);

  int64_t errors() const { return errors_; }
  int64_t warnings() const { return warnings_; }
  int64_t files() const { return files_; }
  // The first Error or Warning, without the wrapping of the report that
  // carried it ("Error getting environment keys: "), its first line only.
  const std::string& first_cause() const { return first_cause_; }
  bool first_cause_is_error() const { return first_is_error_; }

 private:
  int64_t errors_ = 0;
  int64_t warnings_ = 0;
  int64_t files_ = 0;  // "File ... created." (or "created/amended."), each file once
  std::string last_file_;
  std::string first_cause_;
  bool first_is_error_ = false;
};

// The verdict on a run: "Completed: 34 exports"; "Completed with 2 errors:
// first: {cause}" (or "with 1 warning", "with 1 error and 1 warning");
// "Failed: {cause}; 22 errors followed" when errors came and nothing was
// exported; "Stopped by the operator after 12 exports".
std::string verdict_text(const RunTally& tally, int64_t exports, bool stopped);

// Which of those verdicts it is (the pane colours it so).
VerdictKind verdict_kind(const RunTally& tally, int64_t exports, bool stopped);

// The status row after a run: the verdict (a long cause cut short with
// "..."), then "(all / DEMO, 34 exports, 40 files, 0:14)"; files only when
// the run wrote any.
std::string last_run_text(std::string_view verdict, std::string_view runtype, std::string_view config, int64_t exports,
                          int64_t files, double seconds);

}  // namespace quarrow::window
