#include "downloads/runner.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/failure.h"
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

// While a download's tables are still read, writes those read, in write
// order as far as they are read: each file under a temporary name, each
// table of the target database under its work name (put in place, or
// removed, once the download's outcome is known). An empty table is left
// to its turn. What fails here is written again in its turn, which reports
// what fails then. The tables handed over land in `tables`, by index.
//
// Tables of the target are built ahead only once `target_written`: the
// target's first write of the run is made in its turn, as that is where it
// says how it writes (the MySQL target's Info line when the server refuses
// local data).
void write_ahead(const run::RunPlan& plan, run::RunContext& ctx, ReadAhead& reads, const Begun& download,
                 bool target_written, std::vector<std::optional<table::ResultTable>>& tables, WrittenAhead& ahead) {
  const DownloadSpec& spec = *download.spec;
  const run::ExportType& type = *plan.export_type;
  const bool files = is_file_writer(type.writer);
  const bool database = type.writer == run::Writer::database && ctx.engine && target_written;
  std::vector<HeldTable> views;  // the tables in table order, for the write order
  for (const auto& t : spec.tables) views.push_back({&t, {}});
  std::vector<size_t> order;
  for (const HeldTable* t : write_order(spec, type.writer, views)) order.push_back(static_cast<size_t>(t - views.data()));
  if (!files && !database) order.clear();  // nothing to write ahead: the outcome is waited for
  for (std::optional<ReadTable> read; (read = reads.next_read(download.number, order));) {
    const SourceTableSpec& source = spec.tables[read->index];
    const table::ResultTable& table = tables[read->index].emplace(std::move(read->table));
    try {
      if (files) {
        auto file = std::make_unique<writers::TempPath>(file_path(plan, spec, type, source));
        write_file(plan, ctx, spec, type, source, table, file->path(), &reads.board());
        ahead.files[&source] = std::move(file);
      } else if (!table.empty()) {
        const std::string name(source.outputname);
        ProgressLine progress("Writing", name, &ctx.control.progress, spec.runtype, &reads.board(),
                              table.row_count());
        ahead.tables.emplace(&source, writers::BuiltTable(*ctx.engine, table, name,
                                                          [&](size_t rows) { progress.update(rows); }));
      }
    } catch (const std::exception& e) {
      // Written again in its turn, which reports what fails then.
      say(ctx, &reads.board(), run::LogLevel::debug,
          std::string(source.outputname) + " not written ahead, to be written in its turn: " + e.what());
    }
  }
}

// One download: its start message, the outcome of its reads, then the
// writes by the export type's writer. `target_written` is set once a table
// of the target database was written.
void finish_download(const run::RunPlan& plan, run::RunContext& ctx, ReadAhead& reads, const Begun& download,
                     bool& target_written) {
  const DownloadSpec& spec = *download.spec;
  ProgressBoard* board = &reads.board();
  for (const std::string& w : download.warnings) say(ctx, board, run::LogLevel::warning, w);
  say(ctx, board, run::LogLevel::info, spec.startmessage);
  try {
    WrittenAhead ahead;
    std::vector<std::optional<table::ResultTable>> held(spec.tables.size());
    write_ahead(plan, ctx, reads, download, target_written, held, ahead);
    Settled settled = reads.settle(download.number);
    for (const auto& [level, line] : settled.lines) say(ctx, board, level, line);
    if (settled.decided < spec.tables.size()) {
      if (settled.stopped) return;  // reported once by the run
      std::rethrow_exception(settled.error);  // reported below, as the reader threw it
    }
    for (ReadTable& t : settled.tables) held[t.index].emplace(std::move(t.table));
    std::vector<HeldTable> tables;
    tables.reserve(spec.tables.size());
    for (size_t i = 0; i < spec.tables.size(); ++i) tables.push_back({&spec.tables[i], std::move(*held[i])});
    target_written = target_written || std::any_of(tables.begin(), tables.end(),
                                                   [](const HeldTable& t) { return !t.table.empty(); });
    write_and_complete(plan, ctx, spec, tables, board, &ahead);
  } catch (const std::exception& e) {
    report_failure(ctx, spec, e, board);
  }
}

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
  bool target_written = false;
  while (!ctx.control.stop_requested) {
    std::optional<Begun> download = reads.next();
    if (!download) break;
    finish_download(plan, ctx, reads, *download, target_written);
  }
  // ~ReadAhead ends the reads still going (after a stop) and joins its threads.
}

}  // namespace quarrow::downloads
