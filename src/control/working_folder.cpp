/*
 * Keeps two processes from working in one folder at once and clears away what an interrupted run
 * left there. lock_working_folder takes the lock; run_with_working_folder_lock wraps it for a
 * window run and turns a missing lock into FolderRefused, which report_refusal writes out.
 * remove_partial_outputs deletes only entries that pass both a name test and a type test, and
 * relies on its caller holding the lock, since it cannot tell an abandoned file from one still
 * being written. prefix_folders finds further folders to sweep.
 */
#include "control/working_folder.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "base/failure.h"
#include "base/platform.h"
#include "control/log_files.h"
#include "writers/output_file.h"

namespace quarrow::control {
namespace fs = std::filesystem;
namespace {

// A folder that holds regular files of the workbook library's names alone.
bool is_workbook_temp_folder(const fs::path& folder) {
  std::error_code ec;
  // An empty folder passes; one that cannot be listed to its end does not, so it stays.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code status_ec;
    if (it->symlink_status(status_ec).type() != fs::file_type::regular ||
        !writers::is_temp_folder_entry_name(base::utf8_of(it->path().filename())))
      return false;
  }
  return !ec;
}

}  // namespace

base::FolderLock lock_working_folder(const fs::path& folder, const std::function<void()>& waiting,
                                     const std::atomic<bool>* stop) {
  const fs::path file = folder / kLockFileName;
  // The first try does not wait, so `waiting` is called only when the lock is really held
  // elsewhere.
  std::optional<base::FolderLock> lock = base::FolderLock::acquire(file, std::chrono::milliseconds(0));
  if (!lock) {
    if (waiting) waiting();
    lock = base::FolderLock::acquire(file, kLockWait, stop);
  }
  // The stop is tested before the busy case, so an operator's stop is not reported as a busy
  // folder. A lock obtained despite a stop is still returned.
  if (!lock && stop && *stop) throw run::RunStopped();
  if (!lock) throw Failure(std::string(kFolderBusyText));
  return std::move(*lock);
}

void run_with_working_folder_lock(const run::RunPlan& plan, run::RunContext& ctx, const std::function<void()>& run,
                                  const std::function<void()>& waiting) {
  // Declared outside the try so that it outlives it and is held until run() returns or throws.
  // run() itself stays outside, so its own failures are not turned into FolderRefused.
  std::optional<base::FolderLock> lock;
  try {
    lock = lock_working_folder(plan.currentpath, waiting, &ctx.control.stop_requested);
  } catch (const run::RunStopped&) {
    throw FolderRefused(run::LogLevel::warning, run::kRunStoppedText);
  } catch (const Failure& f) {
    throw FolderRefused(run::LogLevel::error, f.what());
  }
  run();
}

void report_refusal(const run::RunPlan& plan, run::RunContext& ctx, const FolderRefused& refusal) {
  try {
    reopen_log_if_rolled_over(plan.currentpath, ctx.messages);
  } catch (const Failure&) {
    // the earlier log stays the log; the refusal is reported all the same
  }
  ctx.report(refusal.level(), refusal.what());
}

bool is_partial_output_name(std::string_view name) {
  constexpr std::string_view kEnd = ".tmp";
  constexpr size_t kHexDigits = 12;
  if (!name.starts_with('~') || !name.ends_with(kEnd)) return false;
  name.remove_prefix(1);
  name.remove_suffix(kEnd.size());
  // For "~sales.csv.0123456789ab.tmp" 22 characters are left here: 9 of file name, the point, 12
  // digits. The minimum of 14 keeps the index of the point, size - 13, at 1 or more.
  if (name.size() < 1 + 1 + kHexDigits) return false;  // a file name of one character at least, the point, the digits
  const std::string_view hex = name.substr(name.size() - kHexDigits);
  const bool all_hex =
      std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  return all_hex && name[name.size() - kHexDigits - 1] == '.';
}

void remove_partial_outputs(const fs::path& folder, run::Messages& messages) {
  std::error_code ec;
  std::vector<fs::path> partial;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code status_ec;
    if (!is_partial_output_name(base::utf8_of(it->path().filename()))) continue;
    const fs::file_type type = it->symlink_status(status_ec).type();
    if (type == fs::file_type::regular || (type == fs::file_type::directory && is_workbook_temp_folder(it->path())))
      partial.push_back(it->path());
  }
  // A listing that breaks off deletes nothing, not even the entries already collected.
  if (ec) {
    messages.print_and_log_message(run::LogLevel::warning,
                                   "Cannot look for partial files in " + base::utf8_of(folder) + ": " + ec.message());
    return;
  }
  std::sort(partial.begin(), partial.end());
  for (const fs::path& path : partial) {
    const std::string name = base::utf8_of(path.filename());
    // Removes a workbook folder with its contents. A count of 0 without an error means the entry
    // had already gone, which is passed over silently.
    const std::uintmax_t removed = fs::remove_all(path, ec);
    if (!ec && removed > 0)
      messages.print_and_log_message(run::LogLevel::info,
                                     "Removed " + name + ", a partial file that an interrupted run left behind");
    else if (ec)
      messages.print_and_log_message(run::LogLevel::warning,
                                     "Cannot remove the partial file " + name + ": " + ec.message());
  }
}

std::vector<fs::path> prefix_folders(const run::Settings& settings, const fs::path& folder) {
  std::vector<fs::path> folders;
  std::error_code ec;
  const fs::path own = fs::weakly_canonical(folder, ec);
  for (const auto& [name, config] : settings.configs().entries()) {
    const run::Node* prefix = config.is_mapping() ? config.find("PREFIX") : nullptr;
    if (!prefix || !prefix->is_text() || !run::prefix_is_usable(prefix->text())) continue;
    // The "x" stands in for the rest of a file name: "sub/c_" becomes "sub/c_x", whose parent is
    // sub, while "c_" gives the working folder itself, dropped below.
    const fs::path parent = (folder / base::path_of_utf8(prefix->text() + "x")).parent_path();
    // Resolves links and ".." so that different spellings of one folder compare equal.
    const fs::path where = fs::weakly_canonical(parent, ec);
    if (ec || where == own || !fs::is_directory(where, ec) || std::find(folders.begin(), folders.end(), where) != folders.end())
      continue;
    folders.push_back(where);
  }
  return folders;
}

}  // namespace quarrow::control
