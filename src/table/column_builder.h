#pragma once
// ColumnBuilder: receives the cells of one column in row order and settles
// its kind in finish(): integer (whole numbers, none missing), floating
// (numbers with a floating or decimal value, or whole numbers with a missing
// one), boolean (yes/no, none missing), date-and-time (timestamps, missing
// allowed), else general. A column without any cell, or with only missing
// cells, is general.
//
// Its blocks are counted under `budget` (none: not counted) as they fill and
// may be spilled as they finish, so appends throw quarrow::Failure when a
// spill fails. A builder is used by one thread.
#include <string>
#include <string_view>

#include "table/cell.h"
#include "table/column.h"
#include "table/memory_budget.h"

namespace quarrow::table {

class ColumnBuilder {
 public:
  explicit ColumnBuilder(std::string name, MemoryBudget* budget = nullptr);
  void reserve(size_t rows);
  // What the source declares of the column's numbers; kept by the column.
  void declare(const DeclaredNumber& declared) { col_.declared_ = declared; }
  void append_missing();
  void append_integer(int64_t v);
  void append_floating(double v);  // decimals too: they count as floating
  void append_boolean(bool v);
  void append_text(std::string_view utf8);
  void append_bytes(std::string_view bytes);
  void append_date(Date d);
  void append_time(TimeOfDay t);
  void append_datetime(DateTime dt);
  void append(const Cell& cell);
  size_t size() const { return col_.payload_.size(); }
  Column finish() &&;

 private:
  void push(CellType type, uint64_t payload);
  Column col_;
  bool has_missing_ = false;
};

}  // namespace quarrow::table
