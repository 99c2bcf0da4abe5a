#include "downloads/runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "base/mutex.h"
#include "base/platform.h"
#include "base/replaced_text.h"
#include "downloads/progress.h"
#include "downloads/read_ahead.h"
#include "downloads/table_reads.h"
#include "run/export_types.h"
#include "run/table_file.h"
#include "writers/file_writers.h"
#include "writers/output_file.h"

namespace quarrow::downloads {
namespace {

// Reports a message; a shared progress line is cleared first (and redrawn later).
void say(run::RunContext& ctx, ProgressBoard* board, run::LogLevel level, std::string_view text) {
  if (board) board->clear();
  ctx.report(level, text);
}

// A table of the download being written, owned by the writing thread.
struct HeldTable {
  const SourceTableSpec* spec;
  table::ResultTable table;
};

// The tables in the write order of the active export type.
std::vector<const HeldTable*> write_order(const DownloadSpec& spec, run::Writer writer,
                                          const std::vector<HeldTable>& tables) {
  std::vector<const HeldTable*> order;
  for (const auto& t : tables) order.push_back(&t);
  for (const WriteOrder& w : spec.writeorders) {
    if (std::find(w.writers.begin(), w.writers.end(), writer) == w.writers.end()) continue;
    std::vector<const HeldTable*> reordered;
    for (std::string_view name : w.outputnames)
      for (const auto& t : tables)
        if (t.spec->outputname == name) reordered.push_back(&t);
    return reordered;
  }
  return order;
}

// What a download writes while its last tables are still read (READERS
// above 1): files under temporary names beside their targets, put in place
// by write_files, or tables built under their work names, put in place by
// write_database. What is not put in place is removed with it.
struct WrittenAhead {
  std::map<const SourceTableSpec*, std::unique_ptr<writers::TempPath>> files;
  std::map<const SourceTableSpec*, writers::BuiltTable> tables;
};

// The tables in write order; one built ahead (in `ahead`) is only put in place.
void write_database(run::RunContext& ctx, const DownloadSpec& spec, const std::vector<const HeldTable*>& order,
                    ProgressBoard* board, WrittenAhead* ahead) {
  for (const HeldTable* t : order) {
    const std::string name(t->spec->outputname);
    if (t->table.empty()) {
      say(ctx, board, run::LogLevel::info, name + " is empty. Skipped.");
      continue;
    }
    const auto write = [&] {
      ProgressLine progress("Writing", name, &ctx.control.progress, spec.runtype, board, t->table.row_count());
      if (ahead && ahead->tables.contains(t->spec)) ahead->tables.at(t->spec).place();
      else writers::replace_database_table(ctx.engine_for_writing(), t->table, name, [&](size_t rows) { progress.update(rows); });
    };
    if (!spec.tableerrors) {
      write();
      continue;
    }
    try {
      write();
    } catch (const std::exception& e) {
      say(ctx, board, run::LogLevel::error, base::replace_all(t->spec->tableerrormessage, "{error}", e.what()));
    }
  }
}

bool is_file_writer(run::Writer writer) {
  return writer == run::Writer::csv || writer == run::Writer::tab || writer == run::Writer::xml ||
         writer == run::Writer::json;
}

std::filesystem::path file_path(const run::RunPlan& plan, const DownloadSpec& spec, const run::ExportType& type,
                                const SourceTableSpec& table) {
  const bool with_prefix = type.writer != run::Writer::json || spec.jsonprefix;
  return run::output_path(plan, table.outputname, type.extension, with_prefix);
}

// Writes one table's file at `path`. REQUIRES: a file writer but the workbook's.
void write_file(const run::RunPlan& plan, run::RunContext& ctx, const DownloadSpec& spec, const run::ExportType& type,
                const SourceTableSpec& source, const table::ResultTable& table, const std::filesystem::path& path,
                ProgressBoard* board) {
  ProgressLine progress("Writing", source.outputname, &ctx.control.progress, spec.runtype, board, table.row_count());
  run::write_table_file(type, table, path, {.csv = plan.csvparams, .rownumbers = true},
                        [&](size_t rows) { progress.update(rows); });
}

// The files in write order; one written ahead (in `ahead`) is only put in place.
void write_files(const run::RunPlan& plan, run::RunContext& ctx, const DownloadSpec& spec, const run::ExportType& type,
                 const std::vector<const HeldTable*>& order, ProgressBoard* board, WrittenAhead* ahead) {
  for (const HeldTable* t : order) {
    const auto path = file_path(plan, spec, type, *t->spec);
    if (ahead && ahead->files.contains(t->spec)) ahead->files.at(t->spec)->replace_target();
    else write_file(plan, ctx, spec, type, *t->spec, t->table, path, board);  // the progress line is gone before the file is reported
    say(ctx, board, run::LogLevel::info, "File " + base::utf8_of(path) + " created.");
  }
}

void write_workbook(const run::RunPlan& plan, run::RunContext& ctx, const DownloadSpec& spec,
                    const std::vector<HeldTable>& tables, ProgressBoard* board) {
  const auto path = run::output_path(plan, spec.workbookname, ".xlsx");
  std::vector<writers::Sheet> sheets;
  for (const auto& t : tables) sheets.push_back({std::string(t.spec->outputname), &t.table});
  {
    size_t all_rows = 0;
    for (const auto& t : tables) all_rows += t.table.row_count();
    ProgressLine progress("Writing", spec.workbookname, &ctx.control.progress, spec.runtype, board, all_rows);
    writers::write_workbook(path, sheets, true, [&](size_t rows) { progress.update(rows); });
  }
  const std::string file = "File " + base::utf8_of(path) + " created/amended.";
  if (spec.workbookreport == WorkbookReport::file_only) {
    say(ctx, board, run::LogLevel::info, file);
    return;
  }
  for (const auto& s : sheets) say(ctx, board, run::LogLevel::info, file + " Tab " + s.name + " populated.");
}

// Finishes a download whose tables are all read: writes them by the export
// type's writer, counts its exports, lets its tables go and reports its
// completion with each table's row count. Throws for the download's error
// message.
void write_and_complete(const run::RunPlan& plan, run::RunContext& ctx, const DownloadSpec& spec,
                        std::vector<HeldTable>& tables, ProgressBoard* board, WrittenAhead* ahead = nullptr) {
  const run::ExportType& type = *plan.export_type;
  switch (type.writer) {
    case run::Writer::database: write_database(ctx, spec, write_order(spec, type.writer, tables), board, ahead); break;
    case run::Writer::csv:
    case run::Writer::tab:
    case run::Writer::xml:
    case run::Writer::json:
      write_files(plan, ctx, spec, type, write_order(spec, type.writer, tables), board, ahead);
      break;
    case run::Writer::excel: write_workbook(plan, ctx, spec, tables, board); break;
    case run::Writer::none: break;
  }

  std::string completion(spec.completionmessage);
  for (const auto& t : tables) {
    const std::string rows = std::to_string(t.table.row_count());
    completion = base::replace_all(completion, "{" + std::string(t.spec->outputname) + "}", rows);
    if (spec.tables.size() == 1) completion = base::replace_all(completion, "{count}", rows);
  }
  ctx.outputcount += spec.countincrement;
  tables.clear();
  say(ctx, board, run::LogLevel::info, completion);
}

void report_failure(run::RunContext& ctx, const DownloadSpec& spec, const std::exception& e,
                    ProgressBoard* board = nullptr) {
  say(ctx, board, run::LogLevel::error, base::replace_all(spec.errormessage, "{error}", e.what()));
}

// The Debug line of a table that was not written ahead of its turn.
std::string not_written_text(const SourceTableSpec& source, const std::exception& e) {
  return std::string(source.outputname) + " not written ahead, to be written in its turn: " + e.what();
}

// How many tables of the target are built at once on threads beside the
// writing one (the target's concurrent_builds), shared by the downloads
// whose builds overlap.
class BuildSlots {
 public:
  explicit BuildSlots(size_t count) : count_(count), free_(count) {}
  size_t count() const { return count_; }
  // Whether the Debug line that building beside stopped was said (the writing thread's).
  bool stop_said = false;
  void take() EXCLUDES(mutex_) {
    base::MutexLock lock(mutex_);
    while (free_ == 0) freed_.wait(mutex_);
    --free_;
  }
  void give() EXCLUDES(mutex_) {
    base::MutexLock lock(mutex_);
    ++free_;
    freed_.notify_all();
  }
  // Waits until `ended` holds or `deadline` passes. REQUIRES: whatever makes
  // `ended` true gives a slot afterwards.
  void wait(const std::atomic<bool>& ended, std::chrono::steady_clock::time_point deadline) EXCLUDES(mutex_) {
    base::MutexLock lock(mutex_);
    while (!ended.load(std::memory_order_acquire))
      if (!freed_.wait_until(mutex_, deadline)) return;
  }

 private:
  const size_t count_;
  base::Mutex mutex_;
  size_t free_ GUARDED_BY(mutex_);
  base::CondVar freed_;
};

// Tables of the target database built ahead, in write order: on the
// writing thread one at a time (no slots), or each on a thread of its own
// as slots allow. A build's thread owns what it builds until it is joined;
// then the built table, or what failed the build, belongs to the writing
// thread. finish() joins them in the order begun, so that what they report
// comes in write order, as it would from builds one at a time. A build that
// is `silent` fails without a word: its table is written in its turn, as if
// no build had been tried.
class AheadBuilds {
 public:
  using Build = std::function<writers::BuiltTable()>;
  // REQUIRES: `slots`, when set, outlives this.
  explicit AheadBuilds(BuildSlots* slots) : slots_(slots) {}
  ~AheadBuilds() {
    for (auto& b : builds_)
      if (b->thread.joinable()) b->thread.join();
  }
  AheadBuilds(const AheadBuilds&) = delete;
  AheadBuilds& operator=(const AheadBuilds&) = delete;

  // Whether builds go on threads beside the writing one.
  bool beside() const { return slots_ != nullptr; }
  // REQUIRES: beside().
  BuildSlots& slots() const { return *slots_; }

  void start(const SourceTableSpec* source, Build build, bool silent) {
    auto& b = *builds_.emplace_back(std::make_unique<Pending>());
    b.source = source;
    b.silent = silent;
    if (!slots_) {
      b.run(build);
      b.ended.store(true);
      return;
    }
    slots_->take();  // until one of those going ends
    b.thread = std::thread([this, &b, build = std::move(build)] {
      b.run(build);
      b.ended.store(true, std::memory_order_release);
      slots_->give();
    });
  }

  // Whether every build begun has ended (its thread not yet joined).
  bool ended() const {
    return std::all_of(builds_.begin(), builds_.end(),
                       [](const auto& b) { return b->ended.load(std::memory_order_acquire); });
  }

  // Joins every build, in the order begun, drawing `board` meanwhile, and
  // hands each built table to `built` and each failure of a build that is
  // not silent, as thrown, to `failed`.
  void finish(ProgressBoard& board, const std::function<void(const SourceTableSpec&, writers::BuiltTable)>& built,
              const std::function<void(const SourceTableSpec&, std::exception_ptr)>& failed) {
    for (auto& b : builds_) {
      while (!b->ended.load(std::memory_order_acquire)) {
        board.tick();
        slots_->wait(b->ended, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
      }
      if (b->thread.joinable()) b->thread.join();
      if (b->table) built(*b->source, std::move(*b->table));
      else if (!b->silent) failed(*b->source, b->error);
    }
    builds_.clear();
  }

 private:
  struct Pending {
    const SourceTableSpec* source = nullptr;
    bool silent = false;
    std::thread thread;
    // Set by the build, read once it is joined.
    std::optional<writers::BuiltTable> table;
    std::exception_ptr error;
    std::atomic<bool> ended{false};  // set by the build's thread as its last word on `table` and `error`

    void run(const Build& build) noexcept {
      try {
        table.emplace(build());
      } catch (...) {
        error = std::current_exception();
      }
    }
  };
  BuildSlots* const slots_;
  std::vector<std::unique_ptr<Pending>> builds_;  // the writing thread's, in the order begun
};

// The tables of the target database in write order, by index, when they
// are to be built ahead (none before the target's first write).
std::vector<size_t> ahead_order(const run::RunPlan& plan, run::RunContext& ctx, const DownloadSpec& spec,
                                bool target_written) {
  const run::ExportType& type = *plan.export_type;
  const bool files = is_file_writer(type.writer);
  const bool database = type.writer == run::Writer::database && ctx.engine && target_written;
  if (!files && !database) return {};
  std::vector<HeldTable> views;  // the tables in table order, for the write order
  for (const auto& t : spec.tables) views.push_back({&t, {}});
  std::vector<size_t> order;
  for (const HeldTable* t : write_order(spec, type.writer, views)) order.push_back(static_cast<size_t>(t - views.data()));
  return order;
}

// Begins the build of `table` (not empty) as `source`'s new table under its
// work name; none beside the writing thread once the target stopped building
// several at once (the server's limit of connections): the table is then
// written in its turn.
void build_ahead(run::RunContext& ctx, const DownloadSpec& spec, const SourceTableSpec& source,
                 const table::ResultTable& table, ProgressBoard* board, AheadBuilds& builds, bool silent) {
  if (builds.beside() && ctx.engine->concurrent_builds() < 2) {
    if (!builds.slots().stop_said)
      say(ctx, board, run::LogLevel::debug,
          "The target database's limit of connections was reached: no more tables are built beside the one written");
    builds.slots().stop_said = true;
    return;
  }
  const auto thread = builds.beside() ? writers::BuildThread::beside : writers::BuildThread::writing;
  builds.start(&source, [&ctx, &spec, &source, &table, board, thread] {
    const std::string name(source.outputname);
    ProgressLine progress("Writing", name, &ctx.control.progress, spec.runtype, board, table.row_count());
    return writers::BuiltTable(*ctx.engine, table, name, [&](size_t rows) { progress.update(rows); }, thread);
  }, silent);
}

// While a download's tables are still read, writes those read, in write
// order as far as they are read: each file under a temporary name, each
// table of the target database under its work name (through `builds`; put
// in place, or removed, once the download's outcome is known). An empty
// table is left to its turn. What fails here is written again in its turn,
// which reports what fails then. The tables handed over land in `tables`,
// by index.
//
// Tables of the target are built ahead only once `target_written`: the
// target's first write of the run is made in its turn, as that is where it
// says how it writes (the MySQL target's Info line when the server refuses
// local data).
void write_ahead(const run::RunPlan& plan, run::RunContext& ctx, ReadAhead& reads, const Begun& download,
                 const std::vector<size_t>& order, std::vector<std::optional<table::ResultTable>>& tables,
                 WrittenAhead& ahead, AheadBuilds& builds) {
  const DownloadSpec& spec = *download.spec;
  const run::ExportType& type = *plan.export_type;
  const bool files = is_file_writer(type.writer);
  for (std::optional<ReadTable> read; (read = reads.next_read(download.number, order));) {
    const SourceTableSpec& source = spec.tables[read->index];
    const table::ResultTable& table = tables[read->index].emplace(std::move(read->table));
    if (files) {
      try {
        auto file = std::make_unique<writers::TempPath>(file_path(plan, spec, type, source));
        write_file(plan, ctx, spec, type, source, table, file->path(), &reads.board());
        ahead.files[&source] = std::move(file);
      } catch (const std::exception& e) {
        say(ctx, &reads.board(), run::LogLevel::debug, not_written_text(source, e));
      }
    } else if (!table.empty()) {
      build_ahead(ctx, spec, source, table, &reads.board(), builds, false);
    }
  }
}

// A download from its reads to its completion. Its reads, and the builds
// of its tables begun meanwhile, say nothing: what it has to say is said
// by complete_stage(), in the order of the download's messages.
struct Stage {
  Begun download;
  WrittenAhead ahead;
  std::vector<std::optional<table::ResultTable>> held;  // by table index, as handed over
  std::optional<Settled> settled;
  std::exception_ptr error;  // what failed the reads' side, as thrown
  AheadBuilds builds;        // last: its threads end before the tables they build go

  Stage(const Begun& begun, BuildSlots* slots)
      : download(begun), held(begun.spec->tables.size()), builds(slots) {}
};

// The reads of `stage`'s download and the builds of its tables: those read
// ahead, and where they go beside the writing thread those that the outcome
// hands over. Says nothing but the Debug lines of files not written ahead.
void read_stage(const run::RunPlan& plan, run::RunContext& ctx, ReadAhead& reads, Stage& stage, bool target_written) {
  const DownloadSpec& spec = *stage.download.spec;
  try {
    const std::vector<size_t> order = ahead_order(plan, ctx, spec, target_written);
    write_ahead(plan, ctx, reads, stage.download, order, stage.held, stage.ahead, stage.builds);
    Settled& settled = stage.settled.emplace(reads.settle(stage.download.number));
    if (settled.decided < spec.tables.size()) return;
    std::vector<bool> handed(spec.tables.size());
    for (ReadTable& t : settled.tables) {
      handed[t.index] = true;
      stage.held[t.index].emplace(std::move(t.table));
    }
    if (stage.builds.beside())
      for (size_t i : order)
        if (handed[i] && !stage.held[i]->empty())
          build_ahead(ctx, spec, spec.tables[i], *stage.held[i], &reads.board(), stage.builds, true);
  } catch (...) {
    stage.error = std::current_exception();
  }
}

// What a download whose reads are over says and writes, after its start
// message: the Debug lines of tables not written ahead, the lines of its
// reads, then the writes by the export type's writer. `target_written` is
// set once a table of the target database was written.
void complete_stage(const run::RunPlan& plan, run::RunContext& ctx, ProgressBoard* board, Stage& stage,
                    bool& target_written) {
  const DownloadSpec& spec = *stage.download.spec;
  try {
    stage.builds.finish(*board, [&](const SourceTableSpec& source, writers::BuiltTable built) {
      stage.ahead.tables.emplace(&source, std::move(built));
    }, [&](const SourceTableSpec& source, std::exception_ptr error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        say(ctx, board, run::LogLevel::debug, not_written_text(source, e));
      }
    });
    if (stage.error) std::rethrow_exception(stage.error);
    const Settled& settled = *stage.settled;
    for (const auto& [level, line] : settled.lines) say(ctx, board, level, line);
    if (settled.decided < spec.tables.size()) {
      if (settled.stopped) return;  // reported once by the run
      std::rethrow_exception(settled.error);  // reported below, as the reader threw it
    }
    std::vector<HeldTable> tables;
    tables.reserve(spec.tables.size());
    for (size_t i = 0; i < spec.tables.size(); ++i) tables.push_back({&spec.tables[i], std::move(*stage.held[i])});
    target_written = target_written || std::any_of(tables.begin(), tables.end(),
                                                   [](const HeldTable& t) { return !t.table.empty(); });
    write_and_complete(plan, ctx, spec, tables, board, &stage.ahead);
  } catch (const std::exception& e) {
    report_failure(ctx, spec, e, board);
  }
}

void say_start(run::RunContext& ctx, ProgressBoard* board, const Begun& download) {
  for (const std::string& w : download.warnings) say(ctx, board, run::LogLevel::warning, w);
  say(ctx, board, run::LogLevel::info, download.spec->startmessage);
}

// One download, its messages as it goes: its start message, the outcome of
// its reads, then the writes by the export type's writer, each build on
// the writing thread.
void finish_download(const run::RunPlan& plan, run::RunContext& ctx, ReadAhead& reads, const Begun& download,
                     bool& target_written) {
  say_start(ctx, &reads.board(), download);
  Stage stage(download, nullptr);
  read_stage(plan, ctx, reads, stage, target_written);
  complete_stage(plan, ctx, &reads.board(), stage, target_written);
}

// Downloads whose reads are over while those before them still build: at
// most this many wait to be completed.
constexpr size_t kMostStagesWaiting = 16;

}  // namespace

void run_download(const run::RunPlan& plan, run::RunContext& ctx, const DownloadSpec& spec) {
  const DownloadSpec* const one[] = {&spec};
  run_downloads(plan, ctx, one);
}

void run_downloads(const run::RunPlan& plan, run::RunContext& ctx, std::span<const DownloadSpec* const> downloads) {
  if (!plan.export_type) {
    // Nothing could be written: every download fails before it reads.
    for (const DownloadSpec* d : downloads) {
      if (ctx.control.stop_requested) return;
      ctx.report(run::LogLevel::info, d->startmessage);
      report_failure(ctx, *d, Failure("unknown export type '" + plan.export_type_text + "'"));
    }
    return;
  }
  const run::ReadContext read = ctx.read_context(plan);
  ReadAhead reads(read, ctx.sources, downloads);
  ProgressBoard* board = &reads.board();
  bool target_written = false;
  // Once the target has been written and builds several tables at once
  // beside the writing thread, the downloads overlap: each is read and its
  // tables built while those before it still build, and each says all it
  // has to say, in order, once those before it have said theirs and its
  // own builds have ended. Before that, one download after the other.
  std::optional<BuildSlots> slots;
  std::deque<std::unique_ptr<Stage>> waiting;  // after `reads`: their builds draw on its board
  bool finished_after_stop = false;  // a download finished once a stop was requested
  const auto complete_front = [&] {
    Stage& front = *waiting.front();
    say_start(ctx, board, front.download);
    complete_stage(plan, ctx, board, front, target_written);
    waiting.pop_front();
    finished_after_stop = ctx.control.stop_requested;
  };
  while (!ctx.control.stop_requested) {
    if (!slots && target_written && ctx.engine && plan.export_type->writer == run::Writer::database &&
        ctx.engine->concurrent_builds() > 1)
      slots.emplace(ctx.engine->concurrent_builds());
    std::optional<Begun> download = reads.next();
    if (!download) break;
    if (!slots) {
      finish_download(plan, ctx, reads, *download, target_written);
      continue;
    }
    auto& stage = *waiting.emplace_back(std::make_unique<Stage>(*download, &*slots));
    read_stage(plan, ctx, reads, stage, target_written);
    while (!ctx.control.stop_requested && !waiting.empty() &&
           (waiting.size() > kMostStagesWaiting || waiting.front()->builds.ended()))
      complete_front();
  }
  // After a stop, the download being written finishes (the first waiting,
  // unless the stop came while one finished: those after it have not
  // begun, and say nothing); else every one.
  if (!waiting.empty() && !finished_after_stop) complete_front();
  while (!ctx.control.stop_requested && !waiting.empty()) complete_front();
  waiting.clear();
  // ~ReadAhead ends the reads still going (after a stop) and joins its threads.
}

}  // namespace quarrow::downloads
