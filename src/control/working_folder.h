#pragma once
// The working folder's housekeeping: its lock, which keeps two Quarrow
// processes from preparing the log or running in the same folder at once,
// and the removal of partial output files that an interrupted run left.
//
// The lock is the file Quarrow.lock in the working folder. A command-line
// process takes it before its start-up steps and holds it to its end. The
// operator window holds it while it starts up and then only while each of
// its runs lasts (run_with_working_folder_lock), so an open, idle window
// never blocks a scheduled run.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "base/folder_lock.h"
#include "run/messages.h"
#include "run/run_context.h"

namespace quarrow::control {

inline constexpr std::string_view kLockFileName = "Quarrow.lock";
// How long a process waits for another one to release the lock.
inline constexpr std::chrono::seconds kLockWait{5};
inline constexpr std::string_view kFolderBusyText = "another Quarrow run is using this working folder";

// Takes the lock of `folder`, waiting up to kLockWait; `waiting`, if given,
// is called first when another process holds it. Throws quarrow::Failure
// with kFolderBusyText when another process keeps it, or with the system's
// text when the lock file cannot be opened; throws run::RunStopped when
// `stop` (if given) is set while it waits.
base::FolderLock lock_working_folder(const std::filesystem::path& folder, const std::function<void()>& waiting = {},
                                     const std::atomic<bool>* stop = nullptr);

// Why a run of the operator window could not have the working folder's
// lock: the failure's text at level error, or run::kRunStoppedText at level
// warning when the operator stopped the run while it waited.
class FolderRefused : public Failure {
 public:
  FolderRefused(run::LogLevel level, std::string_view text) : Failure(std::string(text)), level_(level) {}
  run::LogLevel level() const { return level_; }

 private:
  run::LogLevel level_;
};

// One run of the operator window (its activation and run_sage inside `run`)
// under the lock of plan.currentpath, released when `run` returns or throws;
// `waiting` as for lock_working_folder. When the lock cannot be had, runs
// nothing and throws FolderRefused; what `run` throws passes through.
void run_with_working_folder_lock(const run::RunPlan& plan, run::RunContext& ctx, const std::function<void()>& run,
                                  const std::function<void()>& waiting = {});

// Reports a refusal at its level, logged to the current Quarrow.log: the
// process that holds the folder may have rolled the log over.
void report_refusal(const run::RunPlan& plan, run::RunContext& ctx, const FolderRefused& refusal);

// Whether `name` is that of a partial output file: "~", the output's file
// name, ".", twelve lower-case hexadecimal digits and ".tmp", the form in
// which the writers write beside their target (writers/output_file.h).
bool is_partial_output_name(std::string_view name);

// Removes the partial output files (regular files of that name) in `folder`,
// and the folders of that name that hold nothing but the workbook library's
// temporary files (writers/output_file.h: a workbook's TempFolder), reporting
// each as Info; one that cannot be removed is a Warning. Any other folder
// stays. Only under the lock, when no run of ours can be writing them.
void remove_partial_outputs(const std::filesystem::path& folder, run::Messages& messages);

// The folders other than `folder` that the PREFIXes of the named configs
// point into ("sub/c_", "../x_"), each once, in the order of the configs;
// PREFIXes that are not text, or hold a control character, point nowhere.
// REQUIRES: CONFIGS is a mapping (read_required_settings succeeded).
std::vector<std::filesystem::path> prefix_folders(const run::Settings& settings, const std::filesystem::path& folder);

}  // namespace quarrow::control
