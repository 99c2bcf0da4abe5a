#pragma once
// Reading a run's downloads ahead of their writer: the read side of the one
// download pipeline, at every READERS.
//
// ReadAhead runs reader threads, one per source connection (sageconn and,
// for READERS above 1, those the pool opens), that read the tables of the
// run's downloads in order, each table on its own connection, ahead of the
// writing thread that takes the downloads one by one (next). A large table
// with a split key is read in key ranges, one per connection, and put
// together in key order (key_ranges.h). Each table, once read and reduced,
// waits in the download's slot until the writer takes it: it is moved out
// (next_read, settle) and from then on belongs to the writer alone.
//
// How far reading runs ahead: the download after the one being written is
// always begun; a further one whenever the readers would otherwise find
// nothing to read, while all that the downloads read ahead hold (in memory
// and in the spill file) is less than what the tables of the download being
// written read so far hold, and while the memory budget has room. So the
// writer rarely waits, no reader stands idle while there is something it
// may read, and the tables held stay within about twice the largest
// download (and those being read), in memory up to the memory budget and
// in the spill file beyond it.
//
// Connections beyond sageconn are taken from the run's source pool when a
// download first needs them, by an opener thread of its own, in the order
// of the downloads and outside the lock: a slow data source holds up no
// reader, no wait of the writer, no progress line and no stop. A download's
// reads begin once its connections are settled. One that cannot be opened
// is a warning of the download that wanted it (Begun::warnings), and the
// run reads on those it has.
//
// Threads and what they own:
// - the writing thread (the one that makes the ReadAhead) alone calls the
//   public functions, draws the progress board and owns every table it was
//   handed;
// - a reader thread owns its connection and, while it reads, the table or
//   part it reads and the lines it collects; it hands them over under the
//   lock and keeps nothing;
// - the opener thread owns the connection it is opening until it hands it
//   to a new reader thread;
// - everything they share is a member below, GUARDED_BY the lock, or an
//   atomic; the read context and the download specs are read-only.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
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
#include "run/messages.h"
#include "run/read_context.h"
#include "table/result_table.h"

namespace quarrow::downloads {

// A line to report for a table: its level and text.
using ReadLine = std::pair<run::LogLevel, std::string>;

// A table read whole and reduced, handed to the writer.
struct ReadTable {
  size_t index = 0;  // of the download's tables
  table::ResultTable table;
};

// A download begun: what the writer reports before its reads' outcome.
struct Begun {
  const DownloadSpec* spec = nullptr;
  size_t number = 0;                  // its place in the run's downloads
  std::vector<std::string> warnings;  // reported before the download's start message
};

// The outcome of a download's reads, handed to the writer.
struct Settled {
  // The first table in table order that failed or was stopped, or the
  // number of tables when all were read.
  size_t decided = 0;
  bool stopped = false;        // that table's read was stopped
  std::exception_ptr error;    // what failed it, as thrown
  std::vector<ReadLine> lines; // of the tables up to `decided`, in table order
  std::vector<ReadTable> tables;  // those read and not handed over before, up to `decided`
};

class ReadAhead {
 public:
  // REQUIRES: `read`, `sources` and `downloads` outlive this. Reads on
  // sources.sageconn() (none: every read fails) and, for READERS above 1,
  // on the pool's further connections.
  ReadAhead(const run::ReadContext& read, readers::SourcePool& sources, std::span<const DownloadSpec* const> downloads);
  // Ends the reads still going, at their next row block, and joins the threads.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The progress line of every read going, shared with the writer's lines.
  ProgressBoard& board() { return board_; }

  // Lets the download before go, and begins the next one, in order, its
  // reads begun and its connections settled (its warnings known); none
  // after the last.
  std::optional<Begun> next() EXCLUDES(mutex_);

  // Waits until the first table of `order` (indexes into the download's
  // tables) that is read and not handed over yet, and hands it over; or,
  // once the download's outcome is known (settle would return at once),
  // nothing. REQUIRES: `number` is the download next() gave last.
  std::optional<ReadTable> next_read(size_t number, const std::vector<size_t>& order) EXCLUDES(mutex_);

  // Waits until the download's outcome is known: every table read, or the
  // first table in table order that failed or was stopped, with all before
  // it read; then hands it over. A failed or stopped download is abandoned:
  // its reads not begun are dropped; those going end at their next row
  // block. The progress line is drawn meanwhile. REQUIRES: as next_read.
  Settled settle(size_t number) EXCLUDES(mutex_);

 private:
  enum class State { queued, reading, read, failed, stopped, dropped };

  // One key range of a table read in parts.
  struct Part {
    readers::SourceQuery query;
    std::string label;  // of its progress line
    State state = State::queued;
    table::ResultTable table;
    std::exception_ptr error;
  };
  // A table's slot: its read's state, and once read its outcome until the
  // writer takes it.
  struct Slot {
    const SourceTableSpec* spec;
    State state = State::queued;
    bool planned = false;   // read whole, or its parts are known
    bool taken = false;     // handed to the writer
    // Its lines, reported once it is read, in order: the Info lines of its
    // query lookup, the Debug line of a divided read not made, and the
    // Debug lines of what its reads learnt of the driver.
    std::vector<ReadLine> lines;
    std::vector<Part> parts;  // in key order, when read in parts; never resized once set
    table::ResultTable table;
    size_t bytes = 0;         // what the table held when its read ended, in memory and spilled
    std::exception_ptr error;
  };
  // A download begun and not yet let go by the writer.
  struct Download {
    const DownloadSpec* spec;
    size_t number;
    std::vector<Slot> tables;  // in table order; never resized
    bool connected = false;    // its connections are settled, its reads may begin
    std::vector<std::string> warnings;
  };
  // What a reader thread reads next: a table, or one part of a table; the
  // texts are its own copies.
  struct Work {
    size_t number = 0;
    size_t table = 0;
    size_t part = npos;
    const DownloadSpec* download = nullptr;  // none: nothing to read
    const SourceTableSpec* spec = nullptr;
    readers::SourceQuery query;  // of a part
    std::string label;
  };
  // The outcome of one read.
  struct Outcome {
    State state = State::read;
    table::ResultTable table;
    std::exception_ptr error;
  };

  static constexpr size_t npos = static_cast<size_t>(-1);

  static size_t held_bytes(const Download& download);
  Download* find_locked(size_t number) REQUIRES(mutex_);
  bool known_locked(const Download& download, size_t& decided) const REQUIRES(mutex_);
  void start_locked() REQUIRES(mutex_);
  bool work_queued_locked() const REQUIRES(mutex_);
  void read_further_locked() REQUIRES(mutex_);
  void note_written_locked(const Download& download) REQUIRES(mutex_);
  Work next_locked() REQUIRES(mutex_);
  void wait_drawing_locked(std::chrono::steady_clock::time_point& tick) REQUIRES(mutex_);

  void open_connections() EXCLUDES(mutex_);
  size_t connections_wanted(const DownloadSpec& download) const;
  void work(readers::OdbcConnection* connection) EXCLUDES(mutex_);
  void read_table(readers::OdbcConnection* connection, const Work& w, size_t connections) EXCLUDES(mutex_);
  void read_part(readers::OdbcConnection* connection, const Work& w) EXCLUDES(mutex_);
  template <typename Read>
  static Outcome attempt(const Read& read);
  std::function<bool()> abandoned_check(size_t number) const;
  void settle_table_locked(Download& download, Slot& t, Outcome o) REQUIRES(mutex_);

  const run::ReadContext read_;
  readers::SourcePool& sources_;
  readers::OdbcConnection* const sageconn_;
  const std::span<const DownloadSpec* const> downloads_;
  // One per download, in order: its outcome is known, reads still going end.
  // Set under the lock, read also between row blocks.
  const std::unique_ptr<std::atomic<bool>[]> abandoned_;
  ProgressBoard board_;

  base::Mutex mutex_;
  base::CondVar work_ready_;     // a table or part to read, or closing
  base::CondVar read_done_;      // a table's outcome is known, or a download's connections settled
  base::CondVar connect_ready_;  // a download whose connections are to be settled, or closing
  // The downloads begun and not let go, in order: the one the writer has
  // (number writing_), then those read ahead. The one hand-over between the
  // threads: readers fill their slots, the writer takes them.
  std::deque<Download> downloads_begun_ GUARDED_BY(mutex_);
  size_t started_ GUARDED_BY(mutex_) = 0;         // of downloads_
  size_t writing_ GUARDED_BY(mutex_) = npos;      // the number of the download the writer has
  size_t writing_bytes_ GUARDED_BY(mutex_) = 0;   // what it holds, once all its tables are read
  std::deque<size_t> to_connect_ GUARDED_BY(mutex_);  // begun, connections not settled
  std::vector<std::thread> threads_ GUARDED_BY(mutex_);  // the readers, one per connection
  std::atomic<bool> closing_{false};  // set under the lock; read also between row blocks
  std::thread opener_;                // started last, once all above is made; joined by the destructor
};

}  // namespace quarrow::downloads
