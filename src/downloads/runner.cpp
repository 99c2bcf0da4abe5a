#include "downloads/runner.h"

#include <algorithm>
#include <vector>

#include "base/failure.h"
#include "base/platform.h"
#include "downloads/filters.h"
#include "downloads/progress.h"
#include "readers/odbc_reader.h"
#include "run/export_types.h"
#include "writers/file_writers.h"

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

struct ReadTable {
  const SourceTableSpec* spec;
  table::ResultTable table;
};

table::ResultTable read_source_table(run::RunContext& ctx, const SourceTableSpec& spec, std::string_view download) {
  std::string query = build_sage_queries(ctx, spec.sourcetable);
  if (spec.queryfilter != QueryFilter::none) query += filter_clause(spec, ctx.settings);
  if (!ctx.sageconn) throw Failure("there is no open connection to the data source");
  if (ctx.stop_requested) throw run::RunStopped();
  ProgressLine progress("Reading", spec.sourcetable, &ctx.progress, download);
  table::ResultTable table = readers::read_result_table(query, *ctx.sageconn, [&](size_t rows) {
    progress.update(rows);
    if (ctx.stop_requested) throw run::RunStopped();  // between row blocks
  });
  if (!spec.detailreduction.empty() && detail_reduction_in_force(ctx.settings))
    table = keep_latest_detail_rows(table, spec.detailreduction);
  return table;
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


void write_database(run::RunContext& ctx, const DownloadSpec& spec, const std::vector<const ReadTable*>& order) {
  for (const ReadTable* t : order) {
    const std::string name(t->spec->outputname);
    if (t->table.empty()) {
      ctx.report("Info", name + " is empty. Skipped.");
      continue;
    }
    const auto write = [&] {
      ProgressLine progress("Writing", name, &ctx.progress, spec.runtype);
      writers::replace_database_table(ctx.engine.get(), t->table, name, [&](size_t rows) { progress.update(rows); });
    };
    if (!spec.tableerrors) {
      write();
      continue;
    }
    try {
      write();
    } catch (const std::exception& e) {
      ctx.report("Error", replace_all(t->spec->tableerrormessage, "{error}", e.what()));
    }
  }
}

void write_files(run::RunContext& ctx, const DownloadSpec& spec, const run::ExportType& type,
                 const std::vector<const ReadTable*>& order) {
  for (const ReadTable* t : order) {
    const bool with_prefix = type.writer != run::Writer::json || spec.jsonprefix;
    const auto path = run::output_path(ctx, t->spec->outputname, type.extension, with_prefix);
    // The progress line is gone before the file is reported.
    const bool written = [&] {
      ProgressLine progress("Writing", t->spec->outputname, &ctx.progress, spec.runtype);
      const table::RowProgress note = [&](size_t rows) { progress.update(rows); };
      switch (type.writer) {
        case run::Writer::csv: {
          writers::DelimitedOptions options{',', ctx.csvparams.quoting, ctx.csvparams.escapechar, true};
          writers::write_delimited_file(t->table, path, options, note);
          break;
        }
        case run::Writer::tab:
          writers::write_delimited_file(t->table, path, {'\t', writers::Quoting::minimal, std::nullopt, true}, note);
          break;
        case run::Writer::xml: writers::write_xml_file(t->table, path, note); break;
        case run::Writer::json: writers::write_json_file(t->table, path, note); break;
        default: return false;
      }
      return true;
    }();
    if (!written) return;
    ctx.report("Info", "File " + base::utf8_of(path) + " created.");
  }
}

void write_workbook(run::RunContext& ctx, const DownloadSpec& spec, const std::vector<ReadTable>& tables) {
  const auto path = run::output_path(ctx, spec.workbookname, ".xlsx");
  std::vector<writers::Sheet> sheets;
  for (const auto& t : tables) sheets.push_back({std::string(t.spec->outputname), &t.table});
  {
    ProgressLine progress("Writing", spec.workbookname, &ctx.progress, spec.runtype);
    writers::write_workbook(path, sheets, true, [&](size_t rows) { progress.update(rows); });
  }
  const std::string file = "File " + base::utf8_of(path) + " created/amended.";
  if (spec.workbookreport == WorkbookReport::file_only) {
    ctx.report("Info", file);
    return;
  }
  for (const auto& s : sheets) ctx.report("Info", file + " Tab " + s.name + " populated.");
}

}  // namespace

std::string build_sage_queries(run::RunContext& ctx, std::string_view table) {
  const std::string fallback = "SELECT * FROM " + std::string(table);
  const run::Node* queries = ctx.settings.doc.find("SQLQUERIES");
  const run::Node* entry = nullptr;
  if (queries != nullptr) {
    if (!queries->is_mapping()) throw Failure("SQLQUERIES must be a mapping of table names to queries");
    entry = queries->find(table);
  }
  if (entry == nullptr) {
    ctx.report("Info", "Config SQLQUERIES key " + std::string(table) + " not found. SELECT * used.");
    return fallback;
  }
  if (!entry->is_text()) throw Failure("the SQLQUERIES entry " + std::string(table) + " must be a text");
  return entry->text().empty() ? fallback : entry->text();
}

void run_download(run::RunContext& ctx, const DownloadSpec& spec) {
  ctx.report("Info", spec.startmessage);
  try {
    if (!ctx.export_type) throw Failure("unknown export type '" + ctx.exporttype + "'");
    const run::ExportType& type = *ctx.export_type;
    std::vector<ReadTable> tables;
    tables.reserve(spec.tables.size());
    for (const SourceTableSpec& t : spec.tables) tables.push_back({&t, read_source_table(ctx, t, spec.runtype)});

    switch (type.writer) {
      case run::Writer::database: write_database(ctx, spec, write_order(spec, type.writer, tables)); break;
      case run::Writer::csv:
      case run::Writer::tab:
      case run::Writer::xml:
      case run::Writer::json: write_files(ctx, spec, type, write_order(spec, type.writer, tables)); break;
      case run::Writer::excel: write_workbook(ctx, spec, tables); break;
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
    ctx.report("Info", completion);
  } catch (const run::RunStopped&) {
    // Stopped while reading: nothing of this download is written, and the run says so once.
  } catch (const std::exception& e) {
    ctx.report("Error", replace_all(spec.errormessage, "{error}", e.what()));
  }
}

}  // namespace quarrow::downloads
