/*
 * Posts overwrite a single note under the mutex, so a slow window sees the newest state instead of
 * a queue. Row counts gather per download and table during a run, and end_run() turns them into
 * the totals that later posts fill in.
 */
#include "window/progress_mailbox.h"

#include <algorithm>

namespace quarrow::window {
namespace {

constexpr std::string_view kReading = "Reading";

std::string table_key(std::string_view download, std::string_view table) {
  std::string key(download);
  key += '\t';
  key += table;
  return key;
}

}  // namespace

bool ProgressMailbox::post(const run::TableProgress& progress) {
  base::MutexLock lock(mutex_);
  latest_.download.assign(progress.download);
  latest_.verb.assign(progress.verb);
  latest_.table.assign(progress.table);
  latest_.rows = progress.rows;
  latest_.total = progress.total;
  if (progress.verb == kReading) {
    std::string key = table_key(progress.download, progress.table);
    size_t& rows = read_now_[key];
    // A late post with a smaller count must not lower the table's figure.
    rows = std::max(rows, progress.rows);
    if (latest_.total == 0)
      if (const auto known = read_last_.find(key); known != read_last_.end()) latest_.total = known->second;
    last_read_ = std::move(key);
  }
  const bool tell = !waiting_;
  waiting_ = true;
  return tell;
}

ProgressNote ProgressMailbox::take() {
  base::MutexLock lock(mutex_);
  waiting_ = false;
  return latest_;
}

void ProgressMailbox::end_run(bool stopped) {
  base::MutexLock lock(mutex_);
  if (stopped) read_now_.erase(last_read_);
  // Merged key by key, so a table this run did not read keeps its earlier total.
  for (auto& [key, rows] : read_now_) read_last_[key] = rows;
  read_now_.clear();
  last_read_.clear();
}

}  // namespace quarrow::window
