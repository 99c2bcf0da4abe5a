#include "extras/views.h"

#include <string>

#include "base/failure.h"
#include "base/platform.h"
#include "base/text_case.h"
#include "readers/sqlite_file.h"
#include "run/table_file.h"
#include "table/cell_text.h"
#include "writers/file_writers.h"

namespace quarrow::extras {
namespace {

constexpr const char* kCreateViewsToRun =
    "CREATE TABLE IF NOT EXISTS ViewsToRun (id INTEGER PRIMARY KEY AUTOINCREMENT, View text, ExportType text)";

// The text of a registry cell; a missing one cannot name a view or a type.
std::string registry_text(table::ColumnReader& column, size_t row) {
  const table::Cell c = column.at(row);
  if (c.missing())
    throw Failure("ViewsToRun holds an empty " + column.column().name() + " in its row " + std::to_string(row + 1));
  if (c.type == table::CellType::text) return std::string(c.text);
  std::string text;
  if (c.type == table::CellType::integer) table::append_integer(text, c.integer);
  else if (c.type == table::CellType::floating) table::append_floating(text, c.floating);
  else text = c.text;
  return text;
}

// A view name becomes part of a file path: it must stay a plain file name in
// the working folder (no folder separator of any system, no drive).
void check_view_name(const std::string& view) {
  if (view.find_first_of("/\\") != std::string::npos || view == "." || view == ".." ||
      base::path_of_utf8(view).has_root_name())
    throw Failure("the view name " + view + " cannot be used as a file name");
}

// The reference points into the table, so the table must outlive it; export_sqlite_views keeps the
// registry alive through its loop.
const table::Column& registry_column(const table::ResultTable& table, std::string_view name) {
  const size_t i = table.find_column(name);
  if (i == table::ResultTable::npos) throw Failure("ViewsToRun has no column " + std::string(name));
  return table.columns()[i];
}

void export_one(const run::RunPlan& plan, run::RunContext& ctx, readers::SqliteFile& db, const std::string& view,
                const std::string& type) {
  ctx.print("View " + view + " exporting to type " + type);
  const run::ExportType* kind = run::find_export_type(base::lower_case(type));
  check_view_name(view);
  const table::ResultTable table = readers::read_result_table("SELECT * FROM " + view, db, &ctx.memory);
  if (!kind || !run::writes_files(*kind)) return;  // a type no file writer serves: read, nothing written
  // Views' files: minimal quoting whatever CSVQUOTES says, no row numbers.
  const std::filesystem::path path = run::output_path(plan, view, kind->extension);
  // A workbook's sheet is named as the view as far as a sheet name can hold;
  // the file keeps the whole name.
  std::string sheet = view;
  if (kind->writer == run::Writer::excel) {
    sheet = writers::sheet_name_within_limit(view);
    if (sheet != view)
      ctx.report(run::LogLevel::warning, "The sheet of view " + view + " is named " + sheet +
                                             ": a sheet name holds at most " +
                                             std::to_string(writers::kMaxSheetNameChars) + " characters");
  }
  run::write_table_file(*kind, table, path, {.csv = {}, .rownumbers = false, .sheet = sheet});
  ctx.report(run::LogLevel::info, "File " + base::utf8_of(path) + " created.");
}

}  // namespace

void create_table_of_views_if_needed(const run::RunPlan& plan, run::RunContext& ctx) {
  std::optional<readers::SqliteFile> db;
  try {
    db.emplace(run::sqlite_target_path(plan));
  } catch (const std::exception& e) {
    ctx.report(run::LogLevel::error, std::string("Cannot insert new Table ViewsToRun : ") + e.what());
    return;
  }
  try {
    db->execute(kCreateViewsToRun);
  } catch (const std::exception& e) {
    ctx.report(run::LogLevel::error, std::string("Failed to insert Table ViewsToRun into sqlite table ") + e.what());
  }
}

void export_sqlite_views(const run::RunPlan& plan, run::RunContext& ctx) {
  ctx.report(run::LogLevel::info, "SQLite Views download starting...");
  try {
    readers::SqliteFile db(run::sqlite_target_path(plan));
    const table::ResultTable registry = readers::read_result_table("SELECT * FROM ViewsToRun ", db);
    if (registry.empty()) {
      ctx.report(run::LogLevel::info, "No SQLite views found");
      return;
    }
    table::ColumnReader views(registry_column(registry, "View"));
    table::ColumnReader types(registry_column(registry, "ExportType"));
    // A view that fails is reported and the views after it are still exported.
    for (size_t row = 0; row < registry.row_count(); ++row) {
      try {
        export_one(plan, ctx, db, registry_text(views, row), registry_text(types, row));
      } catch (const std::exception& e) {
        ctx.report(run::LogLevel::error, std::string("Cannot export from extra views: ") + e.what());
      }
    }
  } catch (const std::exception& e) {
    ctx.report(run::LogLevel::error, std::string("Cannot export from extra views: ") + e.what());
  }
}

}  // namespace quarrow::extras
