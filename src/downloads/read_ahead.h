#pragma once
// Reading a run's downloads ahead of their writer, on several source
// connections (READERS above 1).
//
// ReadAhead runs reader threads, one per source connection, that read the
// tables of the run's downloads in order, each table on its own connection,
// ahead of the writer that takes the downloads one by one (next). A large
// table with a split key is read in key ranges, one per connection, and put
// together in key order (key_ranges.h).
//
// How far reading runs ahead: the download after the one being written is
// always begun; further ones only while all that the downloads read ahead
// hold in memory is less than what the download being written holds there
// (once all its tables are read), and at most two of them are being read.
// So the writer rarely waits, the connections rarely stand idle, and the
// tables held stay within about twice the largest download (and the two
// being read), or within the memory budget, beyond which they spill.
//
// Connections beyond sageconn are taken from the run's source pool when a
// download first needs them, by an opener thread of its own, in the order
// of the downloads and outside the lock: a slow data source holds up no
// reader, no wait of the writer, no progress line and no stop. A download's
// reads begin once its connections are settled. One that cannot be opened
// is a warning of the download that wanted it (DownloadRead::warnings), and
// the run reads on those it has.
//
// Threads: the writing thread alone calls the public functions. A reader
// thread touches its connection, the read context, the progress board and,
// under the lock, the states of the reads it was handed; its failures are
// carried to the writer as they were thrown (DownloadRead::Table::error).
#include <atomic>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "downloads/download_spec.h"
#include "downloads/progress.h"
#include "readers/odbc_reader.h"
#include "readers/source_pool.h"
#include "run/read_context.h"
#include "table/result_table.h"

namespace quarrow::downloads {

// The reads of one download beside others: each table's messages, result
// and outcome, filled by the reader thread that reads it, or by those that
// read its parts. Its states are guarded by the lock of the ReadAhead that
// made it (which clang's analysis cannot name from here: only ReadAhead's
// functions that hold the lock touch them). The writer reads a table only
// once ReadAhead says it is read (settle, next_read); from then on the
// readers leave it alone.
struct DownloadRead {
  enum class State { queued, reading, read, failed, stopped, dropped };
  // One key range of a table read in parts.
  struct Part {
    readers::SourceQuery query;
    std::string label;  // of its progress line
    State state = State::queued;
    table::ResultTable table;
    std::exception_ptr error;
  };
  struct Table {
    const SourceTableSpec* spec;
    State state = State::queued;
    bool planned = false;           // read whole, or its parts are known
    // Its lines, reported once it is read, in order: the Info lines of its
    // query lookup, the Debug line of a divided read not made, and the
    // Debug lines of what its reads learnt of the driver.
    std::vector<std::pair<std::string_view, std::string>> lines;  // level word, text
    std::vector<Part> parts;        // in key order, when read in parts; never resized once set
    table::ResultTable table;
    // What the table held when its read ended: counted from here, as the
    // writer may be reading the table itself meanwhile (a spilled table's
    // blocks are loaded as they are read).
    size_t bytes = 0;
    std::exception_ptr error;  // what failed it, as thrown
  };

  DownloadRead(const DownloadSpec& s, size_t n) : spec(&s), number(n) {
    for (const SourceTableSpec& t : s.tables) tables.push_back({&t});
  }

  const DownloadSpec* spec;
  size_t number;                       // its place in the run's downloads
  std::vector<Table> tables;           // in table order; never resized
  bool connected = false;              // its connections are settled, its reads may begin
  std::vector<std::string> warnings;   // reported before the download's start message
  std::atomic<bool> abandoned{false};  // its outcome is known: reads still going end
};

class ReadAhead {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  // REQUIRES: sources.sageconn() is open; `read`, `sources` and `downloads` outlive this.
  ReadAhead(const run::ReadContext& read, readers::SourcePool& sources, std::span<const DownloadSpec* const> downloads);
  // Ends the reads still going, at their next row block, and joins the threads.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The progress line of every read going, shared with the writer's lines.
  ProgressBoard& board() { return board_; }

  // The next download to finish, in order, its reads begun and its
  // connections settled (its warnings known); none after the last.
  std::shared_ptr<DownloadRead> next() EXCLUDES(mutex_);

  // Waits until the download's outcome is known: every table read, or the
  // first table in table order that failed or was stopped, with all before
  // it read. Returns that table's index, or the number of tables.
  // The progress line is drawn meanwhile.
  size_t settle(const DownloadRead& download) EXCLUDES(mutex_);

  // Waits until the first table of `order` (indexes into the download's
  // tables) that is read and not `taken` yet, and returns it; or, once the
  // download's outcome is known (settle would return at once), npos.
  size_t next_read(const DownloadRead& download, const std::vector<size_t>& order, const std::vector<bool>& taken)
      EXCLUDES(mutex_);

  // Its reads not begun are dropped; those going end at their next row block.
  void abandon(DownloadRead& download) EXCLUDES(mutex_);

 private:
  using State = DownloadRead::State;

  // What a reader thread reads next: a table, or one part of a table.
  struct Work {
    std::shared_ptr<DownloadRead> download;  // none: nothing to read
    DownloadRead::Table* table = nullptr;
    DownloadRead::Part* part = nullptr;
  };

  // The outcome of one read.
  struct Outcome {
    State state = State::read;
    table::ResultTable table;
    std::exception_ptr error;
  };

  void start_locked() REQUIRES(mutex_);
  void read_further_locked() REQUIRES(mutex_);
  void note_written_locked(const DownloadRead& download) REQUIRES(mutex_);
  Work next_locked() REQUIRES(mutex_);
  template <typename Done>
  void wait_locked(const Done& done) REQUIRES(mutex_);

  void open_connections() EXCLUDES(mutex_);
  size_t connections_wanted(const DownloadRead& download) const;
  void work(readers::OdbcConnection& connection) EXCLUDES(mutex_);
  void read_table(readers::OdbcConnection& connection, DownloadRead& download, DownloadRead::Table& t,
                  size_t connections) EXCLUDES(mutex_);
  void read_part(readers::OdbcConnection& connection, DownloadRead& download, DownloadRead::Table& t,
                 DownloadRead::Part& part) EXCLUDES(mutex_);
  template <typename Read>
  static Outcome attempt(const Read& read);
  std::function<bool()> abandoned_check(const DownloadRead& download) const;
  void settle_table_locked(DownloadRead& download, DownloadRead::Table& t, Outcome o) REQUIRES(mutex_);

  const run::ReadContext read_;
  readers::SourcePool& sources_;
  ProgressBoard board_;
  base::Mutex mutex_;
  base::CondVar work_ready_;     // a table or part to read, or closing
  base::CondVar read_done_;      // a table's outcome is known, or a download's connections settled
  base::CondVar connect_ready_;  // a download whose connections are to be settled, or closing
  const std::span<const DownloadSpec* const> downloads_;
  size_t started_ GUARDED_BY(mutex_) = 0;                               // of downloads_
  std::deque<std::shared_ptr<DownloadRead>> ahead_ GUARDED_BY(mutex_);  // begun, not yet taken by the writer
  size_t writing_ GUARDED_BY(mutex_) = npos;    // the number of the download taken by the writer
  size_t writing_bytes_ GUARDED_BY(mutex_) = 0;  // what it holds, once all its tables are read
  std::deque<std::shared_ptr<DownloadRead>> queue_ GUARDED_BY(mutex_);       // with reads to hand out
  std::deque<std::shared_ptr<DownloadRead>> to_connect_ GUARDED_BY(mutex_);  // begun, connections not settled
  std::vector<std::thread> threads_ GUARDED_BY(mutex_);                      // the readers, one per connection
  std::atomic<bool> closing_{false};  // set under the lock; read also between row blocks
  std::thread opener_;                // started last, once all above is made
};

}  // namespace quarrow::downloads
