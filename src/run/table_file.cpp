/*
 * Picks one file writer by the export type's writer tag and hands it the table, the path and the
 * progress callback. The delimited and workbook writers also take the row number option, while xml
 * and json get no options.
 */
#include "run/table_file.h"

#include <string>

#include "writers/file_writers.h"

namespace quarrow::run {

void write_table_file(const ExportType& type, const table::ResultTable& table, const std::filesystem::path& path,
                      const TableFileOptions& options, const table::RowProgress& progress) {
  switch (type.writer) {
    case Writer::csv:
      writers::write_delimited_file(table, path, {',', options.csv.quoting, options.csv.escapechar, options.rownumbers},
                                    progress);
      break;
    case Writer::tab:
      writers::write_delimited_file(table, path, {'\t', writers::Quoting::minimal, std::nullopt, options.rownumbers},
                                    progress);
      break;
    case Writer::xml: writers::write_xml_file(table, path, progress); break;
    case Writer::json: writers::write_json_file(table, path, progress); break;
    case Writer::excel:
      writers::write_workbook(path, {{std::string(options.sheet), &table}}, options.rownumbers, progress);
      break;
    // Neither has a file writer here, so the call returns with nothing written and no error.
    case Writer::database:
    case Writer::none: break;
  }
}

}  // namespace quarrow::run
