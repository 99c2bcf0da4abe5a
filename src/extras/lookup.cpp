/*
 * Loads one workbook sheet into a database table and reports the outcome as messages. The sheet is
 * read whole before the engine for writing is asked for, so an unreadable workbook fails before
 * the database is touched.
 */
#include "extras/lookup.h"

#include <string>

#include "base/failure.h"
#include "base/platform.h"
#include "readers/workbook_reader.h"
#include "writers/database_target.h"
#include "writers/file_writers.h"

namespace quarrow::extras {

void run_lookup_import(const run::RunPlan& plan, run::RunContext& ctx) {
  ctx.report(run::LogLevel::info, "Load of single file started.");
  const run::Node* setting = plan.settings.xlsxtoload;
  // Taken outside the try block because the success and error messages both name it; without a
  // setting it is empty, and the check below then fails.
  const std::string filename = setting ? setting->scalar() : std::string();
  try {
    if (setting == nullptr || !setting->is_text()) throw Failure("LOADLOOKUPTABLE must be a text");
    // A relative path is taken from the working folder.
    const std::filesystem::path path = plan.currentpath / base::path_of_utf8(setting->text());
    const table::ResultTable sheet = readers::read_workbook_sheet(path, "lookup", &ctx.memory);
    writers::append_database_table(ctx.engine_for_writing(), sheet, "LookupTable");
    ctx.report(run::LogLevel::info, "XLSX file " + filename + " loaded into database");
  } catch (const std::exception& e) {
    ctx.report(run::LogLevel::error, "Error loading file: " + filename + " : " + e.what());
  }
}

}  // namespace quarrow::extras
