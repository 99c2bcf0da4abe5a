#pragma once
// The file that a file export type makes of one table: the one place where an
// export type picks its file writer, for the downloads and the views export
// alike. The writers' own contract holds (written beside, then replaced).
#include <filesystem>
#include <string_view>

#include "run/csv_params.h"
#include "run/export_types.h"
#include "table/result_table.h"

namespace quarrow::run {

struct TableFileOptions {
  CsvParams csv;           // how csv files are quoted (tab files always minimally)
  bool rownumbers = true;  // csv, tab and excel rows start with the row number (xml and json always do)
  std::string_view sheet;  // the sheet's name in an excel workbook
};

// Whether `type` writes files (csv, tab, xml, json, excel).
constexpr bool writes_files(const ExportType& type) { return !type.extension.empty(); }

// Writes `table` at `path` as the file of `type`: a csv, tab, xml or json
// file, or a workbook of one sheet. `progress` hears the rows written so far.
// REQUIRES: writes_files(type).
void write_table_file(const ExportType& type, const table::ResultTable& table, const std::filesystem::path& path,
                      const TableFileOptions& options, const table::RowProgress& progress = {});

}  // namespace quarrow::run
