#pragma once
// The log files of the working folder: Quarrow.log of the current start, its
// numbered backups Quarrow.log.1 to Quarrow.log.20, and archived_logs, which
// keeps one file per earlier start.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "run/messages.h"

namespace quarrow::control {

inline constexpr std::string_view kLogFileName = "Quarrow.log";
inline constexpr std::string_view kArchiveFolderName = "archived_logs";
inline constexpr int kLogBackups = 20;

// Rolls an existing Quarrow.log over to Quarrow.log.1 (the backups moving up
// one number, the twentieth dropped), then creates a new, empty Quarrow.log.
// Returns the new log's path. Throws quarrow::Failure with the system's text.
std::filesystem::path prepare_log(const std::filesystem::path& folder);

// For a process that logs beside others' starts (the operator window, at
// the start of each run, under the working folder's lock): when another
// process has rolled Quarrow.log of `folder` over, so that `messages` logs
// to a file that is no longer that Quarrow.log, opens Quarrow.log anew
// (appending) and logs there. Throws quarrow::Failure when it cannot.
void reopen_log_if_rolled_over(const std::filesystem::path& folder, run::Messages& messages);

// "20240605-140307": the local time now, as archive names use it.
std::string archive_timestamp_now();

// Creates archived_logs in `folder` if missing (throws quarrow::Failure when
// that fails), then moves every entry whose name ends with ".1" into it as
// {timestamp}_Quarrow.log, reporting each move. When that name is taken (two
// starts within one second) the entry goes to the first free one of
// {timestamp}-2_Quarrow.log, -3, ...: an archived log is never replaced. The
// first failed move is reported as an Error and ends the step; start-up goes on.
void archive_logs(const std::filesystem::path& folder, run::Messages& messages,
                  const std::function<std::string()>& timestamp = archive_timestamp_now);

}  // namespace quarrow::control
