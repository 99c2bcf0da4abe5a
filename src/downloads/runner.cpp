#include "downloads/runner.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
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
void say(run::RunContext& ctx, ProgressBoard* board, std::string_view level, std::string_view text) {
  if (board) board->clear();
  ctx.report(level, text);
}

struct ReadTable {
  const SourceTableSpec* spec;
  table::ResultTable table;
};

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

// What a download writes while its last tables are still read (READERS
// above 1): files under temporary names beside their targets, put in place
// by write_files, or tables built under their work names, put in place by
// write_database. What is not put in place is removed with it.
struct WrittenAhead {
  std::map<const SourceTableSpec*, std::unique_ptr<writers::TempPath>> files;
  std::map<const SourceTableSpec*, writers::BuiltTable> tables;
};

// The tables in write order; one built ahead (in `ahead`) is only put in place.
void write_database(run::RunContext& ctx, const DownloadSpec& spec, const std::vector<const ReadTable*>& order,
                    ProgressBoard* board, WrittenAhead* ahead) {
  for (const ReadTable* t : order) {
    const std::string name(t->spec->outputname);
    if (t->table.empty()) {
      say(ctx, board, "Info", name + " is empty. Skipped.");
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
      say(ctx, board, "Error", base::replace_all(t->spec->tableerrormessage, "{error}", e.what()));
    }
  }
}

bool is_file_writer(run::Writer writer) {
  return writer == run::Writer::csv || writer == run::Writer::tab || writer == run::Writer::xml ||
         writer == run::Writer::json;
}

std::filesystem::path file_path(run::RunContext& ctx, const DownloadSpec& spec, const run::ExportType& type,
                                const SourceTableSpec& table) {
  const bool with_prefix = type.writer != run::Writer::json || spec.jsonprefix;
  return run::output_path(ctx, table.outputname, type.extension, with_prefix);
}

// Writes one table's file at `path`. REQUIRES: a file writer but the workbook's.
void write_file(run::RunContext& ctx, const DownloadSpec& spec, const run::ExportType& type,
                const SourceTableSpec& source, const table::ResultTable& table, const std::filesystem::path& path,
                ProgressBoard* board) {
  ProgressLine progress("Writing", source.outputname, &ctx.control.progress, spec.runtype, board, table.row_count());
  run::write_table_file(type, table, path, {.csv = ctx.csvparams, .rownumbers = true},
                        [&](size_t rows) { progress.update(rows); });
}

// The files in write order; one written ahead (in `ahead`) is only put in place.
void write_files(run::RunContext& ctx, const DownloadSpec& spec, const run::ExportType& type,
                 const std::vector<const ReadTable*>& order, ProgressBoard* board, WrittenAhead* ahead) {
  for (const ReadTable* t : order) {
    const auto path = file_path(ctx, spec, type, *t->spec);
    if (ahead && ahead->files.contains(t->spec)) ahead->files.at(t->spec)->replace_target();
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
    size_t all_rows = 0;
    for (const auto& t : tables) all_rows += t.table.row_count();
    ProgressLine progress("Writing", spec.workbookname, &ctx.control.progress, spec.runtype, board, all_rows);
    writers::write_workbook(path, sheets, true, [&](size_t rows) { progress.update(rows); });
  }
  const std::string file = "File " + base::utf8_of(path) + " created/amended.";
  if (spec.workbookreport == WorkbookReport::file_only) {
    say(ctx, board, "Info", file);
    return;
  }
  for (const auto& s : sheets) say(ctx, board, "Info", file + " Tab " + s.name + " populated.");
}

// Finishes a download whose tables are all read: writes them by the export
// type's writer, counts its exports, lets its tables go and reports its
// completion with each table's row count. Throws for the download's error
// message.
void write_and_complete(run::RunContext& ctx, const DownloadSpec& spec, std::vector<ReadTable>& tables,
                        ProgressBoard* board, WrittenAhead* ahead = nullptr) {
  const run::ExportType& type = *ctx.export_type();
  switch (type.writer) {
    case run::Writer::database: write_database(ctx, spec, write_order(spec, type.writer, tables), board, ahead); break;
    case run::Writer::csv:
    case run::Writer::tab:
    case run::Writer::xml:
    case run::Writer::json: write_files(ctx, spec, type, write_order(spec, type.writer, tables), board, ahead); break;
    case run::Writer::excel: write_workbook(ctx, spec, tables, board); break;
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
  say(ctx, board, "Info", completion);
}

void report_failure(run::RunContext& ctx, const DownloadSpec& spec, const std::exception& e,
                    ProgressBoard* board = nullptr) {
  say(ctx, board, "Error", base::replace_all(spec.errormessage, "{error}", e.what()));
}

// While a download's tables are still read, writes those read, in write
// order as far as they are read: each file under a temporary name, each
// table of the target database under its work name (put in place, or
// removed, once the download's outcome is known). An empty table is left
// to its turn. What fails here is written again in its turn, which reports
// what fails then.
//
// Tables of the target are built ahead only once `target_written`: the
// target's first write of the run is made in its turn, as that is where it
// says how it writes (the MySQL target's Info line when the server refuses
// local data).
void write_ahead(run::RunContext& ctx, ReadAhead& reads, DownloadRead& download, bool target_written,
                 WrittenAhead& ahead) {
  const DownloadSpec& spec = *download.spec;
  const run::ExportType& type = *ctx.export_type();
  const bool files = is_file_writer(type.writer);
  if (!files && !(type.writer == run::Writer::database && ctx.engine && target_written)) return;
  std::vector<ReadTable> views;  // the tables in table order, for the write order
  for (const auto& t : download.tables) views.push_back({t.spec, {}});
  std::vector<size_t> order;
  for (const ReadTable* t : write_order(spec, type.writer, views)) order.push_back(static_cast<size_t>(t - views.data()));
  std::vector<bool> taken(download.tables.size(), false);
  for (size_t i; (i = reads.next_read(download, order, taken)) != ReadAhead::npos;) {
    taken[i] = true;
    const DownloadRead::Table& t = download.tables[i];
    try {
      if (files) {
        auto file = std::make_unique<writers::TempPath>(file_path(ctx, spec, type, *t.spec));
        write_file(ctx, spec, type, *t.spec, t.table, file->path(), &reads.board());
        ahead.files[t.spec] = std::move(file);
      } else if (!t.table.empty()) {
        const std::string name(t.spec->outputname);
        ProgressLine progress("Writing", name, &ctx.control.progress, spec.runtype, &reads.board(),
                              t.table.row_count());
        ahead.tables.emplace(t.spec, writers::BuiltTable(*ctx.engine, t.table, name,
                                                         [&](size_t rows) { progress.update(rows); }));
      }
    } catch (const std::exception& e) {
      // Written again in its turn, which reports what fails then.
      say(ctx, &reads.board(), "Debug",
          std::string(t.spec->outputname) + " not written ahead, to be written in its turn: " + e.what());
    }
  }
}

// One download of run_downloads with READERS above 1: its start message, the
// outcome of its reads, then the writes as run_download does them.
// `target_written` is set once a table of the target database was written.
void finish_download(run::RunContext& ctx, ReadAhead& reads, DownloadRead& download, bool& target_written) {
  const DownloadSpec& spec = *download.spec;
  ProgressBoard* board = &reads.board();
  for (const std::string& w : download.warnings) say(ctx, board, "Warning", w);
  say(ctx, board, "Info", spec.startmessage);
  try {
    WrittenAhead ahead;
    write_ahead(ctx, reads, download, target_written, ahead);
    const size_t decided = reads.settle(download);
    for (size_t i = 0; i < download.tables.size() && i <= decided; ++i)
      for (const auto& [level, line] : download.tables[i].lines) say(ctx, board, level, line);
    if (decided < download.tables.size()) {
      reads.abandon(download);
      if (download.tables[decided].state == DownloadRead::State::stopped) return;  // reported once by the run
      std::rethrow_exception(download.tables[decided].error);  // reported below, as the reader threw it
    }
    std::vector<ReadTable> tables;
    tables.reserve(download.tables.size());
    for (auto& t : download.tables) tables.push_back({t.spec, std::move(t.table)});
    target_written = target_written || std::any_of(tables.begin(), tables.end(),
                                                   [](const ReadTable& t) { return !t.table.empty(); });
    write_and_complete(ctx, spec, tables, board, &ahead);
  } catch (const std::exception& e) {
    report_failure(ctx, spec, e, board);
  }
}

}  // namespace

void run_download(run::RunContext& ctx, const DownloadSpec& spec) {
  ctx.report("Info", spec.startmessage);
  try {
    if (!ctx.export_type()) throw Failure("unknown export type '" + ctx.exporttype + "'");
    readers::OdbcConnection* connection = ctx.sources.sageconn();
    const run::ReadContext read = ctx.read_context();
    const InfoLine info = [&](std::string line) { ctx.report("Info", line); };
    std::vector<ReadTable> tables;
    tables.reserve(spec.tables.size());
    for (const SourceTableSpec& t : spec.tables) {
      const std::string query = table_query(read, t, info).text;
      table::ResultTable table = read_query(read, query, t.sourcetable, spec.runtype, connection);
      for (const std::string& note : readers::take_driver_notes(*connection)) ctx.report("Debug", note);
      tables.push_back({&t, reduced(read, t, std::move(table))});
    }
    write_and_complete(ctx, spec, tables, nullptr);
  } catch (const run::RunStopped&) {
    // Stopped while reading: nothing of this download is written, and the run says so once.
  } catch (const std::exception& e) {
    report_failure(ctx, spec, e);
  }
}

void run_downloads(run::RunContext& ctx, std::span<const DownloadSpec* const> downloads) {
  if (ctx.sources.readercount() <= 1 || !ctx.sources.sageconn() || !ctx.export_type()) {
    for (const DownloadSpec* d : downloads) {
      if (ctx.control.stop_requested) return;
      run_download(ctx, *d);
    }
    return;
  }
  const run::ReadContext read = ctx.read_context();
  ReadAhead reads(read, ctx.sources, downloads);
  bool target_written = false;
  while (!ctx.control.stop_requested) {
    std::shared_ptr<DownloadRead> download = reads.next();
    if (!download) break;
    finish_download(ctx, reads, *download, target_written);
  }
  // ~ReadAhead ends the reads still going (after a stop) and joins its threads.
}

}  // namespace quarrow::downloads
