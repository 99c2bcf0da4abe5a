#include "downloads/read_ahead.h"

#include <algorithm>

#include "downloads/key_ranges.h"
#include "downloads/table_reads.h"

namespace quarrow::downloads {
namespace {

constexpr auto kTick = std::chrono::milliseconds(100);

}  // namespace

ReadAhead::ReadAhead(const run::ReadContext& read, readers::SourcePool& sources,
                     std::span<const DownloadSpec* const> downloads)
    : read_(read),
      sources_(sources),
      sageconn_(sources.sageconn()),
      downloads_(downloads),
      abandoned_(std::make_unique<std::atomic<bool>[]>(downloads.size())) {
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

ReadAhead::Download* ReadAhead::find_locked(size_t number) {
  for (Download& d : downloads_begun_)
    if (d.number == number) return &d;
  return nullptr;
}

// Whether the download's outcome is known: every table read, or the first
// not read failed or was stopped; `decided` is that table, or the count.
bool ReadAhead::known_locked(const Download& download, size_t& decided) const {
  for (decided = 0; decided < download.tables.size(); ++decided) {
    const State state = download.tables[decided].state;
    if (state == State::read) continue;
    return state == State::failed || state == State::stopped;
  }
  return true;
}

// What the download's tables held when read, in memory and in the spill
// file: what is read ahead stays within what the download being written
// holds in both.
size_t ReadAhead::held_bytes(const Download& download) {
  size_t bytes = 0;
  for (const Slot& t : download.tables) bytes += t.bytes;
  return bytes;
}

// Waits for a notification, or draws the progress line when `tick` is due.
void ReadAhead::wait_drawing_locked(std::chrono::steady_clock::time_point& tick) {
  if (read_done_.wait_until(mutex_, tick)) return;
  mutex_.unlock();
  board_.tick();
  mutex_.lock();
  tick = std::chrono::steady_clock::now() + kTick;
}

std::optional<Begun> ReadAhead::next() {
  base::MutexLock lock(mutex_);
  const size_t written = writing_;
  const auto done = std::find_if(downloads_begun_.begin(), downloads_begun_.end(),
                                 [written](const Download& d) { return d.number == written; });
  if (done != downloads_begun_.end()) {
    abandoned_[done->number] = true;  // nothing of it is read any more
    downloads_begun_.erase(done);
  }
  writing_ = npos;
  writing_bytes_ = 0;
  if (downloads_begun_.empty() && started_ < downloads_.size()) start_locked();
  if (downloads_begun_.empty()) return std::nullopt;
  Download& download = downloads_begun_.front();
  writing_ = download.number;
  note_written_locked(download);
  read_further_locked();
  auto tick = std::chrono::steady_clock::now() + kTick;
  while (!download.connected) wait_drawing_locked(tick);
  return Begun{download.spec, download.number, std::move(download.warnings)};
}

std::optional<ReadTable> ReadAhead::next_read(size_t number, const std::vector<size_t>& order) {
  base::MutexLock lock(mutex_);
  Download& download = *find_locked(number);
  auto tick = std::chrono::steady_clock::now() + kTick;
  for (;;) {
    size_t decided = 0;
    if (known_locked(download, decided)) return std::nullopt;
    for (size_t i : order) {
      Slot& t = download.tables[i];
      if (t.taken || t.state != State::read) continue;
      t.taken = true;
      return ReadTable{i, std::move(t.table)};
    }
    wait_drawing_locked(tick);
  }
}

Settled ReadAhead::settle(size_t number) {
  base::MutexLock lock(mutex_);
  Download& download = *find_locked(number);
  Settled s;
  auto tick = std::chrono::steady_clock::now() + kTick;
  while (!known_locked(download, s.decided)) wait_drawing_locked(tick);
  for (size_t i = 0; i < download.tables.size() && i <= s.decided; ++i) {
    Slot& t = download.tables[i];
    for (ReadLine& line : t.lines) s.lines.push_back(std::move(line));
    t.lines.clear();
    if (i == s.decided) {
      s.stopped = t.state == State::stopped;
      s.error = t.error;
    } else if (!t.taken) {
      t.taken = true;
      s.tables.push_back({i, std::move(t.table)});
    }
  }
  if (s.decided < download.tables.size()) {
    abandoned_[number] = true;
    for (Slot& t : download.tables) {
      if (t.state == State::queued) t.state = State::dropped;
      for (Part& p : t.parts)
        if (p.state == State::queued) p.state = State::dropped;
    }
  }
  return s;
}

void ReadAhead::start_locked() {
  const DownloadSpec& spec = *downloads_[started_];
  Download& download = downloads_begun_.emplace_back(Download{&spec, started_, {}});
  for (const SourceTableSpec& t : spec.tables) download.tables.push_back({&t});
  to_connect_.push_back(started_);
  ++started_;
  connect_ready_.notify_one();
}

// Whether a reader that looks for work finds some: a table or part queued,
// or a table whose parts are still to come.
bool ReadAhead::work_queued_locked() const {
  for (const Download& d : downloads_begun_) {
    if (!d.connected) return true;  // its reads are about to be handed out
    if (abandoned_[d.number]) continue;
    for (const Slot& t : d.tables) {
      if (t.state == State::queued || (t.state == State::reading && !t.planned)) return true;
      for (const Part& p : t.parts)
        if (p.state == State::queued) return true;
    }
  }
  return false;
}

// Begins the downloads that the rule in read_ahead.h lets begin.
void ReadAhead::read_further_locked() {
  while (!closing_ && !read_.control.stop_requested && started_ < downloads_.size()) {
    size_t held = 0;
    bool ahead = false;
    for (const Download& d : downloads_begun_) {
      if (d.number == writing_) continue;
      ahead = true;
      held += held_bytes(d);
    }
    if (ahead && (work_queued_locked() || held >= writing_bytes_ || !read_.memory.fits())) return;
    start_locked();
  }
}

// Notes what the download the writer has holds of the tables read so far.
void ReadAhead::note_written_locked(const Download& download) {
  if (download.number == writing_) writing_bytes_ = held_bytes(download);
}

// How many connections a download reads on: READERS (as far as they could
// be opened) when it has a table with a split key, else one per table; one
// without a source connection.
size_t ReadAhead::connections_wanted(const DownloadSpec& download) const {
  if (!sageconn_) return 1;
  const auto& tables = download.tables;
  const bool divisible =
      std::any_of(tables.begin(), tables.end(), [](const SourceTableSpec& t) { return !t.splitkey.empty(); });
  const auto readers = static_cast<size_t>(sources_.readercount());
  return divisible ? readers : std::min(readers, tables.size());
}

// The opener thread: settles the connections of the downloads begun, in
// their order, opening each further one outside the lock, and starts a
// reader thread on each.
void ReadAhead::open_connections() {
  base::MutexLock lock(mutex_);
  for (;;) {
    while (!closing_ && to_connect_.empty()) connect_ready_.wait(mutex_);
    if (closing_) return;
    const size_t number = to_connect_.front();
    const size_t wanted = connections_wanted(*downloads_[number]);
    while (!closing_ && threads_.size() < wanted) {
      const size_t index = threads_.size();
      readers::OdbcConnection* connection = sageconn_;
      std::string warning;
      if (index > 0) {
        const int readers = sources_.readercount();
        lock.unlock();
        try {
          connection = &sources_.connection(index);
        } catch (const std::exception& e) {
          connection = nullptr;
          warning = "Cannot open source connection " + std::to_string(index + 1) + " of READERS " +
                    std::to_string(readers) + ", reading on " + std::to_string(index) + ": " + e.what();
        }
        lock.lock();
        if (!connection) {
          find_locked(number)->warnings.push_back(std::move(warning));
          break;
        }
      }
      threads_.emplace_back([this, connection] { work(connection); });
    }
    find_locked(number)->connected = true;  // the writer lets no download go before this
    to_connect_.pop_front();
    work_ready_.notify_all();
    read_done_.notify_all();
  }
}

// The next read, marked as being read: the first table or part queued of
// the oldest download that has one.
ReadAhead::Work ReadAhead::next_locked() {
  for (Download& d : downloads_begun_) {
    if (!d.connected) return {};  // nor any after it
    if (abandoned_[d.number]) continue;
    for (size_t i = 0; i < d.tables.size(); ++i) {
      Slot& t = d.tables[i];
      const std::string_view source = t.spec->sourcetable;
      if (t.state == State::queued) {
        t.state = State::reading;
        return {d.number, i, npos, d.spec, t.spec, {}, std::string(source)};
      }
      for (size_t p = 0; p < t.parts.size(); ++p) {
        if (t.parts[p].state != State::queued) continue;
        t.parts[p].state = State::reading;
        return {d.number, i, p, d.spec, t.spec, t.parts[p].query, t.parts[p].label};
      }
    }
  }
  return {};
}

void ReadAhead::work(readers::OdbcConnection* connection) {
  base::MutexLock lock(mutex_);
  for (;;) {
    Work next;
    while (!closing_ && (next = next_locked()).download == nullptr) {
      read_further_locked();  // nothing to read here: a further download, if the rule lets one begin
      if ((next = next_locked()).download != nullptr) break;
      work_ready_.wait(mutex_);
    }
    if (closing_) return;
    const size_t connections = threads_.size();
    lock.unlock();
    if (next.part != npos) read_part(connection, next);
    else read_table(connection, next, connections);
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

std::function<bool()> ReadAhead::abandoned_check(size_t number) const {
  return [this, number] { return abandoned_[number].load() || closing_.load(); };
}

// Reads a table whole, or finds its key ranges (as many as there are
// `connections`) and hands them out as parts.
void ReadAhead::read_table(readers::OdbcConnection* connection, const Work& w, size_t connections) {
  std::vector<ReadLine> lines;  // this thread's until handed over
  std::vector<readers::SourceQuery> parts;
  Outcome o = attempt([&] {
    const TableQuery query = table_query(
        read_, *w.spec, [&](std::string line) { lines.emplace_back(run::LogLevel::info, std::move(line)); });
    if (connection)
      parts = part_queries(read_, *w.spec, query, *connection, connections, w.label + ", keys", w.download->runtype,
                           &board_, abandoned_check(w.number),
                           [&](std::string line) { lines.emplace_back(run::LogLevel::debug, std::move(line)); });
    if (!parts.empty()) return table::ResultTable{};
    return reduced(read_, *w.spec,
                   read_query(read_, query.query, w.label, w.download->runtype, connection, &board_,
                              abandoned_check(w.number)));
  });
  if (connection)
    for (std::string& note : readers::take_driver_notes(*connection))
      lines.emplace_back(run::LogLevel::debug, std::move(note));
  {
    base::MutexLock lock(mutex_);
    Download* download = find_locked(w.number);
    if (!download) return;  // let go by the writer: nobody wants it
    Slot& t = download->tables[w.table];
    t.lines = std::move(lines);
    t.planned = true;
    if (o.state == State::read && !parts.empty() && !abandoned_[w.number]) {
      for (size_t i = 0; i < parts.size(); ++i) {
        std::string label = w.label + ", part " + std::to_string(i + 1) + " of " + std::to_string(parts.size());
        t.parts.push_back({std::move(parts[i]), std::move(label)});
      }
    } else {
      settle_table_locked(*download, t, std::move(o));
    }
  }
  work_ready_.notify_all();
  read_done_.notify_all();
}

// Reads one part; the one that completes its table puts the parts together.
void ReadAhead::read_part(readers::OdbcConnection* connection, const Work& w) {
  Outcome o = attempt([&] {
    return read_query(read_, w.query, w.label, w.download->runtype, connection, &board_,
                      abandoned_check(w.number));
  });
  std::vector<table::ResultTable> whole;
  {
    base::MutexLock lock(mutex_);
    Download* download = find_locked(w.number);
    if (!download) return;
    Slot& t = download->tables[w.table];
    Part& part = t.parts[w.part];
    part.state = o.state;
    part.table = std::move(o.table);
    part.error = std::move(o.error);
    if (t.state != State::reading) {
      part.table = {};  // its table is decided already; the connection keeps its notes for its next table
    } else {
      for (std::string& note : readers::take_driver_notes(*connection))
        t.lines.emplace_back(run::LogLevel::debug, std::move(note));
      // The table's outcome: that of its first part not read, once all before it are.
      for (Part& p : t.parts) {
        if (p.state == State::read) continue;
        if (p.state == State::queued || p.state == State::reading) break;
        Outcome failed{p.state, {}, p.error};
        for (Part& rest : t.parts) {
          rest.table = {};
          if (rest.state == State::queued) rest.state = State::dropped;
        }
        settle_table_locked(*download, t, std::move(failed));
        break;
      }
      const bool all_read =
          std::all_of(t.parts.begin(), t.parts.end(), [](const Part& p) { return p.state == State::read; });
      if (all_read)
        for (Part& p : t.parts) whole.push_back(std::move(p.table));
    }
  }
  if (!whole.empty()) {
    Outcome joined =
        attempt([&] { return reduced(read_, *w.spec, table::ResultTable::concatenate(std::move(whole))); });
    base::MutexLock lock(mutex_);
    if (Download* download = find_locked(w.number)) settle_table_locked(*download, download->tables[w.table], std::move(joined));
  }
  read_done_.notify_all();
}

void ReadAhead::settle_table_locked(Download& download, Slot& t, Outcome o) {
  t.state = o.state;
  t.table = abandoned_[download.number] ? table::ResultTable{} : std::move(o.table);  // nobody would write it
  t.bytes = t.table.memory_bytes() + t.table.spilled_bytes();
  t.error = std::move(o.error);
  note_written_locked(download);
  read_further_locked();
}

}  // namespace quarrow::downloads
