#pragma once
// SheetTable: the ResultTable of a sheet, built from its cells as they
// stream (workbook_cells.h), straight into the table's own columns.
//
// Row 1 names the columns, one per column up to the last that holds a value
// in any row: a blank name becomes "Unnamed: {n}" ({n} counted from 0), a
// repeated one gets ".1", ".2", ... Every further row is a record; the rows
// at the end that hold no value are dropped, those between kept as records
// of missing cells. A missing-value marker (NA, NULL, #N/A, ...) and an error
// are missing cells; a column whose texts all read as numbers gets numbers,
// one whose values are all True/False texts or yes/no cells gets yes/no
// values; whole numbers are whole. A column of yes/no texts that also has
// blank cells keeps its blanks as missing cells and becomes a general column
// holding yes/no values.
//
// Bounded: a sheet whose table would take more than kMaxTableBytes (8 bytes
// per cell, blank or not, and every text) fails as soon as it gets there,
// before that memory is taken.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "readers/workbook_cells.h"
#include "table/column_builder.h"
#include "table/result_table.h"

namespace quarrow::readers {

inline constexpr uint64_t kMaxTableBytes = uint64_t{2} << 30;

class SheetTable {
 public:
  // The table's cells are counted under `budget` (none: not counted).
  SheetTable(const std::filesystem::path& path, table::MemoryBudget* budget) : path_(path), budget_(budget) {}

  // REQUIRES: cells in the order read_sheet_cells gives them.
  void add(const SheetCell& cell);

  table::ResultTable finish() &&;

 private:
  // One column as its cells arrive: texts kept as texts until the end shows
  // whether the column's texts all read as numbers or as yes/no values.
  struct Pending {
    table::ColumnBuilder cells;
    bool any_value = false;
    bool any_text = false;
    bool texts_numeric = true;
    bool all_yes_no = true;  // every value a yes/no cell or a True/False text
    bool any_yes_no_text = false;
  };

  void end_header();
  void add_columns(size_t count);
  table::Column finish_column(Pending& column, size_t rows);

  const std::filesystem::path& path_;
  table::MemoryBudget* budget_;
  std::vector<std::string> header_;  // row 1, "" where blank
  bool header_done_ = false;
  std::vector<Pending> columns_;
  std::map<std::string, size_t> name_counts_;  // for ".1", ".2", ...
  uint32_t last_row_ = 0;    // the last row that holds a value
  uint64_t text_bytes_ = 0;  // of the data cells so far
};

}  // namespace quarrow::readers
