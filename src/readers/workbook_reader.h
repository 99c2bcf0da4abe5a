#pragma once
// read_workbook_sheet: the sheet of exactly that name of an XLSX workbook, by
// its stored values. Bounded: a corrupt or hostile file fails with
// quarrow::Failure and a text, never more memory than its limits allow.
#include <filesystem>
#include <string_view>

#include "table/result_table.h"

namespace quarrow::readers {

table::ResultTable read_workbook_sheet(const std::filesystem::path& path, std::string_view sheetname);

}  // namespace quarrow::readers
