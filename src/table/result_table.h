#pragma once
// ResultTable: the complete result of one query or one workbook sheet, held
// column by column. Columns are named (names may repeat) and each has one
// ColumnKind, settled once when the column is finished (column_builder.h).
// Every row carries the row number it was read with; a reduction keeps rows
// with their numbers. Its cells may lie partly in the spill file of the
// memory budget it was built under: a table is read by one thread at a time.
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "table/column.h"

namespace quarrow::table {

// Called now and then during long work on a table, with the rows done so far.
using RowProgress = std::function<void(size_t rows)>;

class ResultTable {
 public:
  ResultTable() = default;
  // REQUIRES: every column has rownumbers.size() cells.
  ResultTable(std::vector<Column> columns, std::vector<int64_t> rownumbers);

  const std::vector<Column>& columns() const { return columns_; }
  // A reader of each column, in order (column.h).
  std::vector<ColumnReader> readers() const {
    std::vector<ColumnReader> r;
    r.reserve(columns_.size());
    for (const Column& c : columns_) r.emplace_back(c);
    return r;
  }
  const std::vector<int64_t>& rownumbers() const { return rownumbers_; }
  size_t row_count() const { return rownumbers_.size(); }
  size_t column_count() const { return columns_.size(); }
  bool empty() const { return rownumbers_.empty(); }

  // Index of the first column named exactly `name`, or npos.
  static constexpr size_t npos = static_cast<size_t>(-1);
  size_t find_column(std::string_view name) const;
  size_t count_columns(std::string_view name) const;

  // The rows at the given positions (ascending), each with its row number,
  // under the same memory budget. Throws quarrow::Failure when a spill fails.
  ResultTable keep_rows(const std::vector<size_t>& positions) const;

  // Approximate bytes held in memory (what is spilled aside), for the reads
  // ahead and the benchmarks.
  size_t memory_bytes() const;
  // What is spilled of it to the spill file.
  size_t spilled_bytes() const;

  // One table of the rows of `parts` in order, as one read of them all would
  // give it: each column's kind settled over all its cells, the rows numbered
  // on from part to part. Each part's column is released once copied.
  // Throws quarrow::Failure when the parts' columns differ in number or name,
  // or when a spill fails.
  static ResultTable concatenate(std::vector<ResultTable> parts);

 private:
  std::vector<Column> columns_;
  std::vector<int64_t> rownumbers_;
};

// Numbered 0..n-1.
std::vector<int64_t> sequential_rownumbers(size_t n);

}  // namespace quarrow::table
