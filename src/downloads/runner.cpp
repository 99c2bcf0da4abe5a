#include "downloads/runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "base/platform.h"
#include "downloads/filters.h"
#include "downloads/progress.h"
#include "readers/odbc_reader.h"
#include "run/export_types.h"
#include "writers/file_writers.h"
#include "writers/output_file.h"

namespace quarrow::downloads {
namespace {

using table::ResultTable;

std::string replace_all(std::string_view text, std::string_view placeholder, std::string_view value) {
  std::string out;
  size_t from = 0;
  for (size_t at; (at = text.find(placeholder, from)) != std::string_view::npos; from = at + placeholder.size()) {
    out.append(text, from, at - from);
    out.append(value);
  }
  out.append(text.substr(from));
  return out;
}

// Reports a message; a shared progress line is cleared first (and redrawn later).
void say(run::RunContext& ctx, ProgressBoard* board, std::string_view level, std::string_view text) {
  if (board) board->clear();
  ctx.report(level, text);
}

struct ReadTable {
  const SourceTableSpec* spec;
  table::ResultTable table;
};

// Where an Info line of a table's query lookup goes: the messages at once,
// or the table's own list while it is read beside others.
using InfoLine = std::function<void(std::string)>;

std::string query_of(const run::Settings& settings, std::string_view table, const InfoLine& info) {
  const std::string fallback = "SELECT * FROM " + std::string(table);
  const run::Node* queries = settings.doc.find("SQLQUERIES");
  const run::Node* entry = nullptr;
  if (queries != nullptr) {
    if (!queries->is_mapping()) throw Failure("SQLQUERIES must be a mapping of table names to queries");
    entry = queries->find(table);
  }
  if (entry == nullptr) {
    info("Config SQLQUERIES key " + std::string(table) + " not found. SELECT * used.");
    return fallback;
  }
  if (!entry->is_text()) throw Failure("the SQLQUERIES entry " + std::string(table) + " must be a text");
  return entry->text().empty() ? fallback : entry->text();
}

// Thrown between row blocks of a read whose download no longer needs it.
struct ReadAbandoned {};

// The table's query with its filter; the Info lines of its lookup go to `info`.
std::string table_query(run::RunContext& ctx, const SourceTableSpec& spec, const InfoLine& info) {
  std::string query = query_of(ctx.settings, spec.sourcetable, info);
  if (spec.queryfilter != QueryFilter::none) query += filter_clause(spec, ctx.settings);
  return query;
}

// Reads `query` on `connection` (none: fails), with a progress line named
// `label`; `abandoned`, when given, ends the read between row blocks.
table::ResultTable read_query(run::RunContext& ctx, std::string_view query, std::string_view label,
                              std::string_view download, readers::OdbcConnection* connection,
                              ProgressBoard* board = nullptr, const std::function<bool()>& abandoned = {}) {
  if (!connection) throw Failure("there is no open connection to the data source");
  if (ctx.stop_requested) throw run::RunStopped();
  ProgressLine progress("Reading", label, &ctx.progress, download, board);
  return readers::read_result_table(query, *connection, [&](size_t rows) {
    progress.update(rows);
    if (ctx.stop_requested) throw run::RunStopped();  // between row blocks
    if (abandoned && abandoned()) throw ReadAbandoned();
  });
}

// The table as the download keeps it: its detail rows reduced where the settings say so.
table::ResultTable reduced(run::RunContext& ctx, const SourceTableSpec& spec, table::ResultTable table) {
  if (!spec.detailreduction.empty() && detail_reduction_in_force(ctx.settings))
    return keep_latest_detail_rows(table, spec.detailreduction);
  return table;
}

// A key range of a divided read is worth its own connection from this many rows.
constexpr size_t kRowsPerPart = 20'000;

// The queries of a table's read divided into at most `parts` key ranges of
// its split key, in key order, of about as many rows each, which together
// give the rows of `query` once and in its order; empty when the table is
// read whole: it has no split key, its query is one of SQLQUERIES or joins
// another table, it has fewer than kRowsPerPart rows a part, or its key
// cannot be read, is missing somewhere, is not a whole number or is not in
// the order of the rows. Reads the key column first, on `connection`, with
// a progress line `label`.
std::vector<std::string> part_queries(run::RunContext& ctx, const SourceTableSpec& spec, const std::string& query,
                                      readers::OdbcConnection& connection, size_t parts, const std::string& label,
                                      std::string_view download, ProgressBoard* board,
                                      const std::function<bool()>& abandoned) {
  if (spec.splitkey.empty() || parts < 2 || filter_joins(spec, ctx.settings)) return {};
  const std::string table(spec.sourcetable);
  const std::string filter = filter_clause(spec, ctx.settings);
  if (query != "SELECT * FROM " + table + filter) return {};
  const std::string key = table + "." + std::string(spec.splitkey);
  table::ResultTable keys;
  try {
    keys = read_query(ctx, "SELECT " + key + " FROM " + table + filter, label, download, &connection, board, abandoned);
  } catch (const Failure&) {
    return {};  // a source without that column: the table's own read says what is wrong, if anything
  }
  const size_t rows = keys.row_count();
  parts = std::min(parts, rows / kRowsPerPart);
  if (parts < 2 || keys.column_count() != 1 || keys.columns()[0].kind() != table::ColumnKind::integer) return {};
  const table::Column& column = keys.columns()[0];
  for (size_t r = 1; r < rows; ++r)
    if (column.integer_at(r) < column.integer_at(r - 1)) return {};
  // Part i starts at the key of row rows * i / parts, and runs up to the next
  // part's first key; the first and the last are open, so that a row added
  // meanwhile still has its part.
  std::vector<int64_t> starts;
  for (size_t i = 1; i < parts; ++i) {
    const int64_t start = column.integer_at(rows * i / parts);
    if (starts.empty() || start > starts.back()) starts.push_back(start);
  }
  std::vector<std::string> queries;
  for (size_t i = 0; i <= starts.size(); ++i) {
    std::string condition;
    if (i > 0) condition = key + " >= " + std::to_string(starts[i - 1]);
    if (i > 0 && i < starts.size()) condition += " AND ";
    if (i < starts.size()) condition += key + " < " + std::to_string(starts[i]);
    queries.push_back("SELECT * FROM " + table + filter_clause_and(spec, ctx.settings, condition));
  }
  return queries;
}

// The tables in the write order of the active export type.
std::vector<const ReadTable*> write_order(const DownloadSpec& spec, run::Writer writer,
                                          const std::vector<ReadTable>& tables) {
  std::vector<const ReadTable*> order;
  for (const auto& t : tables) order.push_back(&t);
  for (const WriteOrder& w : spec.writeorders) {
    if (std::find(w.writers.begin(), w.writers.end(), writer) == w.writers.end()) continue;
    std::vector<const ReadTable*> reordered;
    for (std::string_view name : w.outputnames)
      for (const auto& t : tables)
        if (t.spec->outputname == name) reordered.push_back(&t);
    return reordered;
  }
  return order;
}


void write_database(run::RunContext& ctx, const DownloadSpec& spec, const std::vector<const ReadTable*>& order,
                    ProgressBoard* board) {
  for (const ReadTable* t : order) {
    const std::string name(t->spec->outputname);
    if (t->table.empty()) {
      say(ctx, board, "Info", name + " is empty. Skipped.");
      continue;
    }
    const auto write = [&] {
      ProgressLine progress("Writing", name, &ctx.progress, spec.runtype, board);
      writers::replace_database_table(ctx.engine.get(), t->table, name, [&](size_t rows) { progress.update(rows); });
    };
    if (!spec.tableerrors) {
      write();
      continue;
    }
    try {
      write();
    } catch (const std::exception& e) {
      say(ctx, board, "Error", replace_all(t->spec->tableerrormessage, "{error}", e.what()));
    }
  }
}

// A file written ahead, while the rest of its download is still read: under
// a temporary name beside its target, put in place by write_files.
using StagedFiles = std::map<const SourceTableSpec*, std::unique_ptr<writers::TempPath>>;

bool is_file_writer(run::Writer writer) {
  return writer == run::Writer::csv || writer == run::Writer::tab || writer == run::Writer::xml ||
         writer == run::Writer::json;
}

std::filesystem::path file_path(run::RunContext& ctx, const DownloadSpec& spec, const run::ExportType& type,
                                const SourceTableSpec& table) {
  const bool with_prefix = type.writer != run::Writer::json || spec.jsonprefix;
  return run::output_path(ctx, table.outputname, type.extension, with_prefix);
}

// Writes one table's file at `path`. REQUIRES: a file writer.
void write_file(run::RunContext& ctx, const DownloadSpec& spec, const run::ExportType& type,
                const SourceTableSpec& source, const table::ResultTable& table, const std::filesystem::path& path,
                ProgressBoard* board) {
  ProgressLine progress("Writing", source.outputname, &ctx.progress, spec.runtype, board);
  const table::RowProgress note = [&](size_t rows) { progress.update(rows); };
  switch (type.writer) {
    case run::Writer::csv: {
      writers::DelimitedOptions options{',', ctx.csvparams.quoting, ctx.csvparams.escapechar, true};
      writers::write_delimited_file(table, path, options, note);
      break;
    }
    case run::Writer::tab:
      writers::write_delimited_file(table, path, {'\t', writers::Quoting::minimal, std::nullopt, true}, note);
      break;
    case run::Writer::xml: writers::write_xml_file(table, path, note); break;
    case run::Writer::json: writers::write_json_file(table, path, note); break;
    default: break;
  }
}

// The files in write order; one written ahead (in `staged`) is only put in place.
void write_files(run::RunContext& ctx, const DownloadSpec& spec, const run::ExportType& type,
                 const std::vector<const ReadTable*>& order, ProgressBoard* board, StagedFiles* staged) {
  for (const ReadTable* t : order) {
    const auto path = file_path(ctx, spec, type, *t->spec);
    const auto ahead = staged ? staged->find(t->spec) : StagedFiles::iterator{};
    if (staged && ahead != staged->end()) ahead->second->replace_target();
    else write_file(ctx, spec, type, *t->spec, t->table, path, board);  // the progress line is gone before the file is reported
    say(ctx, board, "Info", "File " + base::utf8_of(path) + " created.");
  }
}

void write_workbook(run::RunContext& ctx, const DownloadSpec& spec, const std::vector<ReadTable>& tables,
                    ProgressBoard* board) {
  const auto path = run::output_path(ctx, spec.workbookname, ".xlsx");
  std::vector<writers::Sheet> sheets;
  for (const auto& t : tables) sheets.push_back({std::string(t.spec->outputname), &t.table});
  {
    ProgressLine progress("Writing", spec.workbookname, &ctx.progress, spec.runtype, board);
    writers::write_workbook(path, sheets, true, [&](size_t rows) { progress.update(rows); });
  }
  const std::string file = "File " + base::utf8_of(path) + " created/amended.";
  if (spec.workbookreport == WorkbookReport::file_only) {
    say(ctx, board, "Info", file);
    return;
  }
  for (const auto& s : sheets) say(ctx, board, "Info", file + " Tab " + s.name + " populated.");
}

// Steps 3 to 7 of a download whose tables are all read: write, count,
// release, report. Throws for the download's error message.
void write_and_complete(run::RunContext& ctx, const DownloadSpec& spec, std::vector<ReadTable>& tables,
                        ProgressBoard* board, StagedFiles* staged = nullptr) {
  const run::ExportType& type = *ctx.export_type;
  switch (type.writer) {
    case run::Writer::database: write_database(ctx, spec, write_order(spec, type.writer, tables), board); break;
    case run::Writer::csv:
    case run::Writer::tab:
    case run::Writer::xml:
    case run::Writer::json: write_files(ctx, spec, type, write_order(spec, type.writer, tables), board, staged); break;
    case run::Writer::excel: write_workbook(ctx, spec, tables, board); break;
    case run::Writer::none: break;
  }

  std::string completion(spec.completionmessage);
  for (const auto& t : tables) {
    const std::string rows = std::to_string(t.table.row_count());
    completion = replace_all(completion, "{" + std::string(t.spec->outputname) + "}", rows);
    if (spec.tables.size() == 1) completion = replace_all(completion, "{count}", rows);
  }
  ctx.outputcount += spec.countincrement;
  tables.clear();
  say(ctx, board, "Info", completion);
}

void report_failure(run::RunContext& ctx, const DownloadSpec& spec, const std::exception& e,
                    ProgressBoard* board = nullptr) {
  say(ctx, board, "Error", replace_all(spec.errormessage, "{error}", e.what()));
}

// The reads of one download beside others: each table's messages, result
// and outcome, filled by the reader thread that reads it, or by those that
// read its parts.
struct DownloadRead {
  enum class State { queued, reading, read, failed, stopped, dropped };
  // One key range of a table read in parts.
  struct Part {
    std::string query;
    std::string label;  // of its progress line
    State state = State::queued;
    table::ResultTable table;
    std::string error;
  };
  struct Table {
    const SourceTableSpec* spec;
    State state = State::queued;
    bool planned = false;           // read whole, or its parts are known
    std::vector<std::string> info;  // Info lines of its query lookup, in order
    std::vector<Part> parts;        // in key order, when read in parts; never resized once set
    table::ResultTable table;
    std::string error;
  };

  DownloadRead(const DownloadSpec& s, size_t n) : spec(&s), number(n) {
    for (const SourceTableSpec& t : s.tables) tables.push_back({&t});
  }

  const DownloadSpec* spec;
  size_t number;                             // its place in the run's downloads
  std::vector<Table> tables;                 // in table order; never resized
  std::vector<std::string> warnings;         // reported before the download's start message
  std::atomic<bool> abandoned{false};        // its outcome is known: reads still going end
};

// Reader threads, one per source connection, that read the tables of the
// run's downloads in order, ahead of the writer that takes them one by one
// (next). A large table with a split key is read in key ranges, one per
// connection, and put together in key order.
//
// How far reading runs ahead: the download after the one being written is
// always begun; further ones only while all that the downloads read ahead
// hold is less than what the download being written holds (once all its
// tables are read), and at most two of them are being read. So the writer rarely waits, the connections rarely
// stand idle, and the tables held stay within about twice the largest
// download (and the two being read).
//
// Connections beyond sageconn are opened when a download first needs them;
// a connection that cannot be opened is reported once (Warning) and the run
// reads on those it has.
class ReadAhead {
 public:
  ReadAhead(run::RunContext& ctx, std::span<const DownloadSpec* const> downloads)
      : ctx_(ctx), downloads_(downloads) {}
  ~ReadAhead() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    work_ready_.notify_all();
    for (auto& t : threads_) t.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  ProgressBoard& board() { return board_; }

  // The next download to finish, in order, its reads begun; none after the last.
  std::shared_ptr<DownloadRead> next() {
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

  // Waits until the download's outcome is known: every table read, or the
  // first table in table order that failed or was stopped, with all before
  // it read. Returns that table's index, or the number of tables.
  // The progress line is drawn meanwhile.
  size_t settle(const DownloadRead& download) {
    std::unique_lock lock(mutex_);
    size_t decided = 0;
    wait_locked(lock, [&] { return known_locked(download, decided); });
    return decided;
  }

  // Waits until the first table of `order` (indexes into the download's
  // tables) that is read and not `taken` yet, and returns it; or, once the
  // download's outcome is known (settle would return at once), npos.
  // The table returned is not changed by the readers any more.
  static constexpr size_t npos = static_cast<size_t>(-1);
  size_t next_read(const DownloadRead& download, const std::vector<size_t>& order, const std::vector<bool>& taken) {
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

  // Its reads not begun are dropped; those going end at their next row block.
  void abandon(DownloadRead& download) {
    std::lock_guard lock(mutex_);
    download.abandoned = true;
    for (auto& t : download.tables) {
      if (t.state == DownloadRead::State::queued) t.state = DownloadRead::State::dropped;
      for (auto& p : t.parts)
        if (p.state == DownloadRead::State::queued) p.state = DownloadRead::State::dropped;
    }
  }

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
    std::string error;
  };

  void start_locked() {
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

  // Begins the downloads that the rule of the class comment lets begin.
  void read_further_locked() {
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

  // Whether the download's outcome is known: every table read, or the first
  // not read failed or was stopped; `decided` is that table, or the count.
  static bool known_locked(const DownloadRead& download, size_t& decided) {
    for (decided = 0; decided < download.tables.size(); ++decided) {
      const State state = download.tables[decided].state;
      if (state == State::read) continue;
      return state == State::failed || state == State::stopped;
    }
    return true;
  }

  // Waits for `done`, drawing the progress line meanwhile.
  template <typename Done>
  void wait_locked(std::unique_lock<std::mutex>& lock, const Done& done) {
    while (!read_done_.wait_for(lock, std::chrono::milliseconds(100), done)) {
      lock.unlock();
      board_.tick();
      lock.lock();
    }
  }

  // Notes what the download held by the writer holds, once all its tables
  // are read (before the writer moves them out).
  void note_written_locked(const DownloadRead& download) {
    const bool all_read = std::all_of(download.tables.begin(), download.tables.end(),
                                      [](const DownloadRead::Table& t) { return t.state == State::read; });
    if (download.number == writing_ && all_read) writing_bytes_ = held_bytes(download);
  }

  static bool fully_read(const DownloadRead& download) {
    return std::none_of(download.tables.begin(), download.tables.end(), [](const DownloadRead::Table& t) {
      return t.state == State::queued || t.state == State::reading;
    });
  }

  static size_t held_bytes(const DownloadRead& download) {
    size_t bytes = 0;
    for (const auto& t : download.tables) bytes += t.table.memory_bytes();
    return bytes;
  }

  void add_readers(size_t wanted, DownloadRead& download) {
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
  Work next_locked() {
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

  void work(readers::OdbcConnection& connection) {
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
  Outcome attempt(const Read& read) {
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

  std::function<bool()> abandoned_check(const DownloadRead& download) const {
    return [&] { return download.abandoned.load() || closing_.load(); };
  }

  // Reads a table whole, or finds its key ranges (as many as there are
  // `connections`) and hands them out as parts.
  void read_table(readers::OdbcConnection& connection, DownloadRead& download, DownloadRead::Table& t,
                  size_t connections) {
    std::vector<std::string> parts;
    Outcome o = attempt([&] {
      const std::string query = table_query(ctx_, *t.spec, [&](std::string line) { t.info.push_back(std::move(line)); });
      parts = part_queries(ctx_, *t.spec, query, connection, connections,
                           std::string(t.spec->sourcetable) + ", keys", download.spec->runtype, &board_,
                           abandoned_check(download));
      if (!parts.empty()) return table::ResultTable{};
      return reduced(ctx_, *t.spec,
                     read_query(ctx_, query, t.spec->sourcetable, download.spec->runtype, &connection, &board_,
                                abandoned_check(download)));
    });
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
  void read_part(readers::OdbcConnection& connection, DownloadRead& download, DownloadRead::Table& t,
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

  void settle_table_locked(DownloadRead& download, DownloadRead::Table& t, Outcome o) {
    t.state = o.state;
    t.table = download.abandoned ? table::ResultTable{} : std::move(o.table);  // nobody would write it
    t.error = std::move(o.error);
    if (!fully_read(download)) return;
    note_written_locked(download);
    read_further_locked();
  }

  run::RunContext& ctx_;
  ProgressBoard board_;
  std::mutex mutex_;
  std::condition_variable work_ready_;  // a table or part to read, or closing
  std::condition_variable read_done_;   // a table's outcome is known
  std::span<const DownloadSpec* const> downloads_;
  size_t started_ = 0;                               // of downloads_
  std::deque<std::shared_ptr<DownloadRead>> ahead_;  // begun, not yet taken by the writer
  size_t writing_ = npos;                            // the number of the download taken by the writer
  size_t writing_bytes_ = 0;                         // what it holds, once all its tables are read
  std::deque<std::shared_ptr<DownloadRead>> queue_;  // with reads to hand out
  std::vector<std::thread> threads_;
  std::atomic<bool> closing_{false};  // set under the lock; read also between row blocks
};

// While a download's tables are still read, writes the files of those read,
// in write order as far as they are read, each under a temporary name (put in
// place, or removed, once the download's outcome is known). A file that
// fails here is left to write_files, which writes it again in its turn and
// reports what fails then.
void stage_files(run::RunContext& ctx, ReadAhead& reads, DownloadRead& download, StagedFiles& staged) {
  const DownloadSpec& spec = *download.spec;
  const run::ExportType& type = *ctx.export_type;
  std::vector<ReadTable> views;  // the tables in table order, for the write order
  for (const auto& t : download.tables) views.push_back({t.spec, {}});
  std::vector<size_t> order;
  for (const ReadTable* t : write_order(spec, type.writer, views)) order.push_back(static_cast<size_t>(t - views.data()));
  std::vector<bool> taken(download.tables.size(), false);
  for (size_t i; (i = reads.next_read(download, order, taken)) != ReadAhead::npos;) {
    taken[i] = true;
    const DownloadRead::Table& t = download.tables[i];
    try {
      auto file = std::make_unique<writers::TempPath>(file_path(ctx, spec, type, *t.spec));
      write_file(ctx, spec, type, *t.spec, t.table, file->path(), &reads.board());
      staged[t.spec] = std::move(file);
    } catch (const std::exception&) {
      // written again by write_files, in its turn
    }
  }
}

// One download of run_downloads with READERS above 1: its start message, the
// outcome of its reads, then the writes as run_download does them.
void finish_download(run::RunContext& ctx, ReadAhead& reads, DownloadRead& download) {
  const DownloadSpec& spec = *download.spec;
  ProgressBoard* board = &reads.board();
  for (const std::string& w : download.warnings) say(ctx, board, "Warning", w);
  say(ctx, board, "Info", spec.startmessage);
  try {
    StagedFiles staged;
    if (ctx.export_type && is_file_writer(ctx.export_type->writer)) stage_files(ctx, reads, download, staged);
    const size_t decided = reads.settle(download);
    for (size_t i = 0; i < download.tables.size() && i <= decided; ++i)
      for (const std::string& line : download.tables[i].info) say(ctx, board, "Info", line);
    if (decided < download.tables.size()) {
      reads.abandon(download);
      if (download.tables[decided].state == DownloadRead::State::stopped) return;  // reported once by the run
      throw Failure(download.tables[decided].error);
    }
    std::vector<ReadTable> tables;
    tables.reserve(download.tables.size());
    for (auto& t : download.tables) tables.push_back({t.spec, std::move(t.table)});
    write_and_complete(ctx, spec, tables, board, &staged);
  } catch (const std::exception& e) {
    report_failure(ctx, spec, e, board);
  }
}

}  // namespace

std::string build_sage_queries(run::RunContext& ctx, std::string_view table) {
  return query_of(ctx.settings, table, [&](std::string line) { ctx.report("Info", line); });
}

void run_download(run::RunContext& ctx, const DownloadSpec& spec) {
  ctx.report("Info", spec.startmessage);
  try {
    if (!ctx.export_type) throw Failure("unknown export type '" + ctx.exporttype + "'");
    readers::OdbcConnection* connection = ctx.sageconn ? &*ctx.sageconn : nullptr;
    const InfoLine info = [&](std::string line) { ctx.report("Info", line); };
    std::vector<ReadTable> tables;
    tables.reserve(spec.tables.size());
    for (const SourceTableSpec& t : spec.tables) {
      const std::string query = table_query(ctx, t, info);
      tables.push_back({&t, reduced(ctx, t, read_query(ctx, query, t.sourcetable, spec.runtype, connection))});
    }
    write_and_complete(ctx, spec, tables, nullptr);
  } catch (const run::RunStopped&) {
    // Stopped while reading: nothing of this download is written, and the run says so once.
  } catch (const std::exception& e) {
    report_failure(ctx, spec, e);
  }
}

void run_downloads(run::RunContext& ctx, std::span<const DownloadSpec* const> downloads) {
  if (ctx.readercount <= 1 || !ctx.sageconn || !ctx.export_type) {
    for (const DownloadSpec* d : downloads) {
      if (ctx.stop_requested) return;
      run_download(ctx, *d);
    }
    return;
  }
  ReadAhead reads(ctx, downloads);
  while (!ctx.stop_requested) {
    std::shared_ptr<DownloadRead> download = reads.next();
    if (!download) break;
    finish_download(ctx, reads, *download);
  }
  // ~ReadAhead ends the reads still going (after a stop) and joins its threads.
}

}  // namespace quarrow::downloads
