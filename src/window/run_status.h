#pragma once
// The texts of the window's status row: the progress of the run under way,
// then how the last run went. Qt-free.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
// before the first note "Running all / DEMO, 0:00"; once a stop is asked
// for, "Stopping" in place of "Running", and when the window is to close
// after it, "Stopping ..., 0:07; the window closes when the run has
// stopped". While waiting for the working folder, kWaitingForFolderText.
std::string progress_text(std::string_view runtype, std::string_view config, const std::optional<ProgressNote>& note,
                          double seconds, RunPhase phase);

// "Last run: all / DEMO, 34 exports, 2 errors, 0:14"; a stopped run says
// "stopped" after its config: "Last run: all / DEMO, stopped, 3 exports, ...".
std::string last_run_text(std::string_view runtype, std::string_view config, int64_t exports, int64_t errors,
                          double seconds, bool stopped);

}  // namespace quarrow::window
