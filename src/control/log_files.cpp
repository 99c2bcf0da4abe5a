/*
 * Gives each start a fresh log and files the previous one in an archive folder. prepare_log has to
 * run before archive_logs: it leaves the previous log under a name ending in ".1", the ending
 * archive_logs collects. The helpers turn file system error codes into Failure with the path in
 * the text; prepare_log lets these pass to its caller, whereas archive_logs, once its folder
 * exists, reports them as an Error and returns.
 */
#include "control/log_files.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/failure.h"
#include "base/platform.h"

namespace quarrow::control {
namespace fs = std::filesystem;
namespace {

fs::path backup_path(const fs::path& log, int number) {
  fs::path p = log;
  p += "." + std::to_string(number);
  return p;
}

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  // symlink_status looks at a link itself, so a dangling link still counts as an entry and its
  // name as taken.
  bool found = fs::exists(fs::symlink_status(p, ec));
  if (ec && ec != std::errc::no_such_file_or_directory) throw Failure("cannot look at " + base::utf8_of(p) + ": " + ec.message());
  return found;
}

void delete_entry(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
  if (ec) throw Failure("cannot delete " + base::utf8_of(p) + ": " + ec.message());
}

void rename_entry(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) throw Failure("cannot rename " + base::utf8_of(from) + " to " + base::utf8_of(to) + ": " + ec.message());
}

// {timestamp}_Quarrow.log, or when that is taken the first free one of
// {timestamp}-2_Quarrow.log, {timestamp}-3_Quarrow.log, ...
std::string free_archive_name(const fs::path& archive, const std::string& timestamp) {
  const std::string log_name(kLogFileName);
  std::string name = timestamp + "_" + log_name;
  for (int n = 2; entry_exists(archive / base::path_of_utf8(name)); ++n)
    name = timestamp + "-" + std::to_string(n) + "_" + log_name;
  return name;
}

}  // namespace

fs::path prepare_log(const fs::path& folder) {
  const fs::path log = folder / kLogFileName;
  if (entry_exists(log)) {
    // Goes from the highest number down so that each target is already vacated: with .1 and .2
    // present, .2 becomes .3 before .1 becomes .2. A missing number is skipped, so .20 is deleted
    // only when a .19 exists to replace it.
    for (int k = kLogBackups - 1; k >= 1; --k) {
      if (!entry_exists(backup_path(log, k))) continue;
      if (entry_exists(backup_path(log, k + 1))) delete_entry(backup_path(log, k + 1));
      rename_entry(backup_path(log, k), backup_path(log, k + 1));
    }
    if (entry_exists(backup_path(log, 1))) delete_entry(backup_path(log, 1));
    rename_entry(log, backup_path(log, 1));
  }
  std::error_code error;
  if (!base::open_file(log, base::FileMode::append, error))
    throw Failure("cannot create the log file " + base::utf8_of(log) + ": " + error.message());
  return log;
}

void reopen_log_if_rolled_over(const fs::path& folder, run::Messages& messages) {
  messages.follow_log(folder / kLogFileName);
}

std::string archive_timestamp_now() {
  base::LocalTime t = base::local_time_now();
  // Zero-padded fields of fixed width make the names sort in time order.
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

void archive_logs(const fs::path& folder, run::Messages& messages, const std::function<std::string()>& timestamp) {
  const fs::path archive = folder / kArchiveFolderName;
  std::error_code ec;
  // Stands outside the try below, so a failure here reaches the caller; an existing folder is no
  // error.
  fs::create_directories(archive, ec);
  if (ec) throw Failure("cannot create the folder " + base::utf8_of(archive) + ": " + ec.message());

  try {
    // The paths are gathered before the first move, because changing a folder while iterating over
    // it may or may not show in the iteration.
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::string name = base::utf8_of(entry.path().filename());
      if (name.ends_with(".1")) entries.push_back(entry.path());
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
      const std::string newfilename = free_archive_name(archive, timestamp());
      base::move_without_replacing(entry, archive / base::path_of_utf8(newfilename));
      messages.print_and_log_message(run::LogLevel::info, "File " + base::utf8_of(entry.filename()) + " copied to " +
                                                              base::utf8_of(archive) + "\\" + newfilename);
    }
  } catch (const std::exception& f) {  // ours or the file system's
    messages.print_and_log_message(run::LogLevel::error, std::string("Error archiving log file : ") + f.what());
  }
}

}  // namespace quarrow::control
