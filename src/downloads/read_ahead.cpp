#include "downloads/read_ahead.h"

#include <algorithm>
#include <chrono>

#include "downloads/key_ranges.h"
#include "downloads/table_reads.h"

namespace quarrow::downloads {
namespace {

using State = DownloadRead::State;

// Whether the download's outcome is known: every table read, or the first
// not read failed or was stopped; `decided` is that table, or the count.
bool known_locked(const DownloadRead& download, size_t& decided) {
  for (decided = 0; decided < download.tables.size(); ++decided) {
    const State state = download.tables[decided].state;
    if (state == State::read) continue;
    return state == State::failed || state == State::stopped;
  }
  return true;
}

bool fully_read(const DownloadRead& download) {
  return std::none_of(download.tables.begin(), download.tables.end(), [](const DownloadRead::Table& t) {
    return t.state == State::queued || t.state == State::reading;
  });
}

size_t held_bytes(const DownloadRead& download) {
  size_t bytes = 0;
  for (const auto& t : download.tables) bytes += t.table.memory_bytes();
  return bytes;
}

}  // namespace

ReadAhead::ReadAhead(run::RunContext& ctx, std::span<const DownloadSpec* const> downloads)
    : ctx_(ctx), downloads_(downloads) {}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  work_ready_.notify_all();
  for (auto& t : threads_) t.join();
}

// Waits for `done`, drawing the progress line meanwhile.
template <typename Done>
void ReadAhead::wait_locked(std::unique_lock<std::mutex>& lock, const Done& done) {
  while (!read_done_.wait_for(lock, std::chrono::milliseconds(100), done)) {
    lock.unlock();
    board_.tick();
    lock.lock();
  }
}

std::shared_ptr<DownloadRead> ReadAhead::next() {
  std::lock_guard lock(mutex_);
  writing_ = npos;
  writing_bytes_ = 0;
  if (ahead_.empty() && started_ < downloads_.size()) start_locked();
  if (ahead_.empty()) return nullptr;
  std::shared_ptr<DownloadRead> download = std::move(ahead_.front());
  ahead_.pop_front();
  writing_ = download->number;
  note_written_locked(*download);
  read_further_locked();
  return download;
}

size_t ReadAhead::settle(const DownloadRead& download) {
  std::unique_lock lock(mutex_);
  size_t decided = 0;
  wait_locked(lock, [&] { return known_locked(download, decided); });
  return decided;
}

size_t ReadAhead::next_read(const DownloadRead& download, const std::vector<size_t>& order,
                            const std::vector<bool>& taken) {
  std::unique_lock lock(mutex_);
  size_t found = npos;
  wait_locked(lock, [&] {
    size_t decided = 0;
    if (known_locked(download, decided)) return true;
    for (size_t i : order)
      if (!taken[i] && download.tables[i].state == State::read) return (found = i), true;
    return false;
  });
  return found;
}

void ReadAhead::abandon(DownloadRead& download) {
  std::lock_guard lock(mutex_);
  download.abandoned = true;
  for (auto& t : download.tables) {
    if (t.state == DownloadRead::State::queued) t.state = DownloadRead::State::dropped;
    for (auto& p : t.parts)
      if (p.state == DownloadRead::State::queued) p.state = DownloadRead::State::dropped;
  }
}

void ReadAhead::start_locked() {
  const DownloadSpec& spec = *downloads_[started_];
  auto download = std::make_shared<DownloadRead>(spec, started_++);
  const bool divisible = std::any_of(spec.tables.begin(), spec.tables.end(),
                                     [](const SourceTableSpec& t) { return !t.splitkey.empty(); });
  const size_t wanted = divisible ? static_cast<size_t>(ctx_.readercount) : spec.tables.size();
  add_readers(std::min<size_t>(static_cast<size_t>(ctx_.readercount), wanted), *download);
  queue_.push_back(download);
  ahead_.push_back(std::move(download));
  work_ready_.notify_all();
}

// Begins the downloads that the rule in read_ahead.h lets begin.
void ReadAhead::read_further_locked() {
  while (!closing_ && !ctx_.stop_requested && started_ < downloads_.size()) {
    if (!ahead_.empty()) {
      size_t held = 0;
      size_t reading = 0;
      for (const auto& d : ahead_) {
        held += held_bytes(*d);
        reading += fully_read(*d) ? 0 : 1;
      }
      if (reading > 1 || held >= writing_bytes_) return;
    }
    start_locked();
  }
}

// Notes what the download held by the writer holds, once all its tables
// are read (before the writer moves them out).
void ReadAhead::note_written_locked(const DownloadRead& download) {
  const bool all_read = std::all_of(download.tables.begin(), download.tables.end(),
                                    [](const DownloadRead::Table& t) { return t.state == State::read; });
  if (download.number == writing_ && all_read) writing_bytes_ = held_bytes(download);
}

void ReadAhead::add_readers(size_t wanted, DownloadRead& download) {
  while (threads_.size() < wanted) {
    readers::OdbcConnection* connection = nullptr;
    if (threads_.empty()) {
      connection = &*ctx_.sageconn;
    } else if (threads_.size() <= ctx_.more_sources.size()) {
      connection = &ctx_.more_sources[threads_.size() - 1];
    } else if (ctx_.open_source) {
      try {
        connection = &ctx_.more_sources.emplace_back(ctx_.open_source());
      } catch (const std::exception& e) {
        download.warnings.push_back("Cannot open source connection " + std::to_string(threads_.size() + 1) +
                                    " of READERS " + std::to_string(ctx_.readercount) + ", reading on " +
                                    std::to_string(threads_.size()) + ": " + e.what());
      }
    }
    if (!connection) {
      ctx_.readercount = static_cast<int>(threads_.size());  // until the next activation
      return;
    }
    threads_.emplace_back([this, connection] { work(*connection); });
  }
}

// The next read: the first table or part queued of the oldest download
// that has one. A download leaves the queue once it has none left to hand
// out and none whose parts are still to come.
ReadAhead::Work ReadAhead::next_locked() {
  for (auto it = queue_.begin(); it != queue_.end();) {
    bool to_come = false;
    if (!(*it)->abandoned) {
      for (auto& t : (*it)->tables) {
        if (t.state == State::queued) return {*it, &t, nullptr};
        for (auto& p : t.parts)
          if (p.state == State::queued) return {*it, &t, &p};
        to_come = to_come || (t.state == State::reading && !t.planned);
      }
    }
    if (to_come) ++it;
    else it = queue_.erase(it);
  }
  return {};
}

void ReadAhead::work(readers::OdbcConnection& connection) {
  std::unique_lock lock(mutex_);
  for (;;) {
    Work next;
    work_ready_.wait(lock, [&] { return closing_ || (next = next_locked()).download != nullptr; });
    if (closing_) return;
    (next.part ? next.part->state : next.table->state) = State::reading;
    const size_t connections = threads_.size();
    lock.unlock();
    if (next.part) read_part(connection, *next.download, *next.table, *next.part);
    else read_table(connection, *next.download, *next.table, connections);
    next.download.reset();  // may release the download, outside the lock
    lock.lock();
  }
}

// Runs `read` for an outcome: the table, or how the read ended.
template <typename Read>
ReadAhead::Outcome ReadAhead::attempt(const Read& read) {
  Outcome o;
  try {
    o.table = read();
  } catch (const run::RunStopped&) {
    o.state = State::stopped;
  } catch (const ReadAbandoned&) {
    o.state = State::dropped;
  } catch (const std::exception& e) {
    o.state = State::failed;
    o.error = e.what();
  }
  return o;
}

std::function<bool()> ReadAhead::abandoned_check(const DownloadRead& download) const {
  return [&] { return download.abandoned.load() || closing_.load(); };
}

// Reads a table whole, or finds its key ranges (as many as there are
// `connections`) and hands them out as parts.
void ReadAhead::read_table(readers::OdbcConnection& connection, DownloadRead& download, DownloadRead::Table& t,
                size_t connections) {
  std::vector<std::string> parts;
  Outcome o = attempt([&] {
    const std::string query =
        table_query(ctx_, *t.spec, [&](std::string line) { t.lines.emplace_back("Info", std::move(line)); });
    parts = part_queries(ctx_, *t.spec, query, connection, connections,
                         std::string(t.spec->sourcetable) + ", keys", download.spec->runtype, &board_,
                         abandoned_check(download),
                         [&](std::string line) { t.lines.emplace_back("Debug", std::move(line)); });
    if (!parts.empty()) return table::ResultTable{};
    return reduced(ctx_, *t.spec,
                   read_query(ctx_, query, t.spec->sourcetable, download.spec->runtype, &connection, &board_,
                              abandoned_check(download)));
  });
  take_driver_notes(connection, [&](std::string line) { t.lines.emplace_back("Debug", std::move(line)); });
  {
    std::lock_guard lock(mutex_);
    t.planned = true;
    if (o.state == State::read && !parts.empty() && !download.abandoned) {
      for (size_t i = 0; i < parts.size(); ++i) {
        const std::string label = std::string(t.spec->sourcetable) + ", part " + std::to_string(i + 1) + " of " +
                                  std::to_string(parts.size());
        t.parts.push_back({std::move(parts[i]), label});
      }
    } else {
      settle_table_locked(download, t, std::move(o));
    }
  }
  work_ready_.notify_all();
  read_done_.notify_all();
}

// Reads one part; the one that completes its table puts the parts together.
void ReadAhead::read_part(readers::OdbcConnection& connection, DownloadRead& download, DownloadRead::Table& t,
               DownloadRead::Part& part) {
  Outcome o = attempt([&] {
    return read_query(ctx_, part.query, part.label, download.spec->runtype, &connection, &board_,
                      abandoned_check(download));
  });
  std::vector<table::ResultTable> whole;
  {
    std::lock_guard lock(mutex_);
    part.state = o.state;
    part.table = std::move(o.table);
    part.error = std::move(o.error);
    // Its table's lines while they are not yet reported; else the connection keeps them for its next table.
    if (t.state == State::reading)
      take_driver_notes(connection, [&](std::string line) { t.lines.emplace_back("Debug", std::move(line)); });
    if (t.state != State::reading) {
      part.table = {};  // its table is decided already
    } else {
      // The table's outcome: that of its first part not read, once all before it are.
      for (auto& p : t.parts) {
        if (p.state == State::read) continue;
        if (p.state == State::queued || p.state == State::reading) break;
        Outcome failed{p.state, {}, p.error};
        for (auto& rest : t.parts) {
          rest.table = {};
          if (rest.state == State::queued) rest.state = State::dropped;
        }
        settle_table_locked(download, t, std::move(failed));
        break;
      }
      const bool all_read = std::all_of(t.parts.begin(), t.parts.end(),
                                        [](const DownloadRead::Part& p) { return p.state == State::read; });
      if (all_read)
        for (auto& p : t.parts) whole.push_back(std::move(p.table));
    }
  }
  if (!whole.empty()) {
    Outcome joined = attempt([&] { return reduced(ctx_, *t.spec, table::ResultTable::concatenate(std::move(whole))); });
    std::lock_guard lock(mutex_);
    settle_table_locked(download, t, std::move(joined));
  }
  read_done_.notify_all();
}

void ReadAhead::settle_table_locked(DownloadRead& download, DownloadRead::Table& t, Outcome o) {
  t.state = o.state;
  t.table = download.abandoned ? table::ResultTable{} : std::move(o.table);  // nobody would write it
  t.error = std::move(o.error);
  if (!fully_read(download)) return;
  note_written_locked(download);
  read_further_locked();
}

}  // namespace quarrow::downloads
