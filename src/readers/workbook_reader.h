#pragma once
// read_workbook_sheet: the sheet of exactly that name (letter case included)
// of an XLSX workbook, by its stored values, as a ResultTable with its rows
// numbered from 0; the reading rules are those of workbook_table.h.
//
// The file comes from outside: any fault of it fails with quarrow::Failure
// "Cannot read workbook {path}: {what}", and the read is bounded. The sheet
// streams, so memory follows the table, not the file: at most 1,048,576 rows
// and 16,384 columns (a worksheet's own limits) and 2 GB for the table
// (workbook_table.h); the parts read whole hold at most 128 MB each, the
// sheet part 8 GB inflated. The table's cells are counted under `budget`
// (none: not counted).
#include <filesystem>
#include <string_view>

#include "table/result_table.h"

namespace quarrow::readers {

table::ResultTable read_workbook_sheet(const std::filesystem::path& path, std::string_view sheetname,
                                       table::MemoryBudget* budget = nullptr);

}  // namespace quarrow::readers
