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

// What the download's tables hold in memory: their blocks in the spill file
// (table/memory_budget.h) cost nothing here, so spilled tables count as cheap.
size_t held_bytes(const DownloadRead& download) {
  size_t bytes = 0;
  for (const auto& t : download.tables) bytes += t.bytes;
  return bytes;
}

}  // namespace

ReadAhead::ReadAhead(const run::ReadContext& read, readers::SourcePool& sources,
                     std::span<const DownloadSpec* const> downloads)
    : read_(read), sources_(sources), downloads_(downloads) {
  opener_ = std::thread([this] { open_connections(); });
}

ReadAhead::~ReadAhead() {
  {
    base::MutexLock lock(mutex_);
    closing_ = true;
  }
  work_ready_.notify_all();
  connect_ready_.notify_all();
  opener_.join();  // after a connection being opened, if any; none is added later
  std::vector<std::thread> threads;
  {
    base::MutexLock lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

// Waits for `done`, drawing the progress line meanwhile.
template <typename Done>
void ReadAhead::wait_locked(const Done& done) {
  constexpr auto kTick = std::chrono::milliseconds(100);
  auto tick = std::chrono::steady_clock::now() + kTick;
  while (!done()) {
    if (read_done_.wait_until(mutex_, tick)) continue;
    mutex_.unlock();
    board_.tick();
    mutex_.lock();
    tick = std::chrono::steady_clock::now() + kTick;
  }
}

std::shared_ptr<DownloadRead> ReadAhead::next() {
  base::MutexLock lock(mutex_);
  writing_ = npos;
  writing_bytes_ = 0;
  if (ahead_.empty() && started_ < downloads_.size()) start_locked();
  if (ahead_.empty()) return nullptr;
  std::shared_ptr<DownloadRead> download = std::move(ahead_.front());
  ahead_.pop_front();
  writing_ = download->number;
  note_written_locked(*download);
  read_further_locked();
  wait_locked([&] { return download->connected; });
  return download;
}

size_t ReadAhead::settle(const DownloadRead& download) {
  base::MutexLock lock(mutex_);
  size_t decided = 0;
  wait_locked([&] { return known_locked(download, decided); });
  return decided;
}

size_t ReadAhead::next_read(const DownloadRead& download, const std::vector<size_t>& order,
                            const std::vector<bool>& taken) {
  base::MutexLock lock(mutex_);
  size_t found = npos;
  wait_locked([&] {
    size_t decided = 0;
    if (known_locked(download, decided)) return true;
    for (size_t i : order)
      if (!taken[i] && download.tables[i].state == State::read) return (found = i), true;
    return false;
  });
  return found;
}

void ReadAhead::abandon(DownloadRead& download) {
  base::MutexLock lock(mutex_);
  download.abandoned = true;
  for (auto& t : download.tables) {
    if (t.state == DownloadRead::State::queued) t.state = DownloadRead::State::dropped;
    for (auto& p : t.parts)
      if (p.state == DownloadRead::State::queued) p.state = DownloadRead::State::dropped;
  }
}

void ReadAhead::start_locked() {
  auto download = std::make_shared<DownloadRead>(*downloads_[started_], started_);
  ++started_;
  queue_.push_back(download);
  to_connect_.push_back(download);
  ahead_.push_back(std::move(download));
  connect_ready_.notify_one();
}

// Begins the downloads that the rule in read_ahead.h lets begin.
void ReadAhead::read_further_locked() {
  while (!closing_ && !read_.control.stop_requested && started_ < downloads_.size()) {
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

// How many connections a download reads on: READERS (as far as they could
// be opened) when it has a table with a split key, else one per table.
size_t ReadAhead::connections_wanted(const DownloadRead& download) const {
  const auto& tables = download.spec->tables;
  const bool divisible =
      std::any_of(tables.begin(), tables.end(), [](const SourceTableSpec& t) { return !t.splitkey.empty(); });
  const auto readers = static_cast<size_t>(sources_.readercount());
  return divisible ? readers : std::min(readers, tables.size());
}

// The opener thread: settles the connections of the downloads begun, in
// their order, opening each one outside the lock, and starts a reader
// thread on each.
void ReadAhead::open_connections() {
  base::MutexLock lock(mutex_);
  for (;;) {
    while (!closing_ && to_connect_.empty()) connect_ready_.wait(mutex_);
    if (closing_) return;
    const std::shared_ptr<DownloadRead> download = to_connect_.front();
    while (!closing_ && threads_.size() < connections_wanted(*download)) {
      const size_t index = threads_.size();
      const int readers = sources_.readercount();
      readers::OdbcConnection* connection = nullptr;
      std::string warning;
      lock.unlock();
      try {
        connection = &sources_.connection(index);
      } catch (const std::exception& e) {
        warning = "Cannot open source connection " + std::to_string(index + 1) + " of READERS " +
                  std::to_string(readers) + ", reading on " + std::to_string(index) + ": " + e.what();
      }
      lock.lock();
      if (!connection) {
        download->warnings.push_back(std::move(warning));
        break;
      }
      threads_.emplace_back([this, connection] { work(*connection); });
    }
    download->connected = true;
    to_connect_.pop_front();
    work_ready_.notify_all();
    read_done_.notify_all();
  }
}

// The next read: the first table or part queued of the oldest download
// that has one. A download leaves the queue once it has none left to hand
// out and none whose parts are still to come.
ReadAhead::Work ReadAhead::next_locked() {
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (!(*it)->connected) return {};  // nor any after it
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
  base::MutexLock lock(mutex_);
  for (;;) {
    Work next;
    while (!closing_ && (next = next_locked()).download == nullptr) work_ready_.wait(mutex_);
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
  } catch (...) {
    o.state = State::failed;
    o.error = std::current_exception();  // reported by the writer, as thrown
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
  std::vector<readers::SourceQuery> parts;
  Outcome o = attempt([&] {
    const TableQuery query =
        table_query(read_, *t.spec, [&](std::string line) { t.lines.emplace_back("Info", std::move(line)); });
    parts = part_queries(read_, *t.spec, query, connection, connections,
                         std::string(t.spec->sourcetable) + ", keys", download.spec->runtype, &board_,
                         abandoned_check(download),
                         [&](std::string line) { t.lines.emplace_back("Debug", std::move(line)); });
    if (!parts.empty()) return table::ResultTable{};
    return reduced(read_, *t.spec,
                   read_query(read_, query.query, t.spec->sourcetable, download.spec->runtype, &connection, &board_,
                              abandoned_check(download)));
  });
  for (std::string& note : readers::take_driver_notes(connection)) t.lines.emplace_back("Debug", std::move(note));
  {
    base::MutexLock lock(mutex_);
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
    return read_query(read_, part.query, part.label, download.spec->runtype, &connection, &board_,
                      abandoned_check(download));
  });
  std::vector<table::ResultTable> whole;
  {
    base::MutexLock lock(mutex_);
    part.state = o.state;
    part.table = std::move(o.table);
    part.error = std::move(o.error);
    // Its table's lines while they are not yet reported; else the connection keeps them for its next table.
    if (t.state == State::reading)
      for (std::string& note : readers::take_driver_notes(connection)) t.lines.emplace_back("Debug", std::move(note));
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
    Outcome joined = attempt([&] { return reduced(read_, *t.spec, table::ResultTable::concatenate(std::move(whole))); });
    base::MutexLock lock(mutex_);
    settle_table_locked(download, t, std::move(joined));
  }
  read_done_.notify_all();
}

void ReadAhead::settle_table_locked(DownloadRead& download, DownloadRead::Table& t, Outcome o) {
  t.state = o.state;
  t.table = download.abandoned ? table::ResultTable{} : std::move(o.table);  // nobody would write it
  t.bytes = t.table.memory_bytes();
  t.error = std::move(o.error);
  if (!fully_read(download)) return;
  note_written_locked(download);
  read_further_locked();
}

}  // namespace quarrow::downloads
