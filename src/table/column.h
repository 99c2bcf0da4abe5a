#pragma once
// Column: one finished, named column of a result table, with one ColumnKind.
//
// Storage: one 8-byte word per cell (int64, double bits, 0/1, days since
// 1970-01-01 for dates and date-and-times, nanoseconds for times of day, or
// a text reference), in fixed blocks, plus a validity bitmap when cells are
// missing. A column that holds a date-and-time adds a second word per cell:
// the nanoseconds of its day. General columns add
// a type tag per cell only when they mix cell types; texts and byte strings
// live in one arena per column. The blocks are counted under the memory
// budget the column was built under and may lie in its spill file
// (column_storage.h): a column is read by one thread at a time, and reads
// fastest in row order.
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "table/cell.h"
#include "table/column_storage.h"

namespace quarrow::table {

enum class ColumnKind { integer, floating, boolean, datetime, general };

class ColumnBuilder;
class ResultTable;

class Column {
 public:
  const std::string& name() const { return name_; }
  ColumnKind kind() const { return kind_; }
  size_t size() const { return payload_.size(); }

  bool is_missing(size_t row) const {
    if (kind_ == ColumnKind::general) return type_at(row) == CellType::missing;
    return !present(row);
  }
  // Typed access; REQUIRES: the column is of that kind and the cell is not missing.
  int64_t integer_at(size_t row) const { return static_cast<int64_t>(payload_[row]); }
  double floating_at(size_t row) const { return std::bit_cast<double>(payload_[row]); }
  bool boolean_at(size_t row) const { return payload_[row] != 0; }
  DateTime datetime_at(size_t row) const { return datetime_of(row, payload_[row]); }
  // REQUIRES: the cell is a text or a byte string (of a general column).
  std::string_view text_at(size_t row) const { return arena_.get(payload_[row]); }
  // Any kind: the cell as a tagged value. A text stays valid while the
  // column lives and no other of its texts is read; in practice, until the
  // next row of the column is read.
  Cell at(size_t row) const;

  // General columns: which cell types occur (missing cells aside).
  bool holds_only(CellType type) const;

 private:
  friend class ColumnBuilder;
  friend class ResultTable;
  DateTime datetime_of(size_t row, uint64_t days) const {
    return DateTime(Date{static_cast<int32_t>(static_cast<int64_t>(days))},
                    TimeOfDay{static_cast<int64_t>(times_[row])});
  }
  bool present(size_t row) const { return validity_.empty() || (validity_[row / 64] >> (row % 64) & 1) != 0; }
  CellType type_at(size_t row) const {
    if (!tags_.empty()) return tags_[row];
    return present(row) ? uniform_ : CellType::missing;
  }

  std::string name_;
  ColumnKind kind_ = ColumnKind::general;
  detail::WordBlocks payload_;      // one word per cell: value, or text reference
  // The time of day of each date-and-time cell (0 for other cells), kept
  // from the first date-and-time on; empty when the column holds none.
  detail::WordBlocks times_;
  std::vector<uint64_t> validity_;  // bit set = present; empty = none missing
  // The type of every cell, kept only when the column mixes cell types;
  // otherwise every present cell is of type `uniform_`.
  std::vector<CellType> tags_;
  CellType uniform_ = CellType::missing;
  detail::TextArena arena_;  // texts and bytes
  uint32_t seen_ = 0;        // bit per CellType seen, missing aside
};

// The accessor the writers call for every cell, kept inline.
inline Cell Column::at(size_t row) const {
  Cell c;
  if (is_missing(row)) return c;
  const uint64_t p = payload_[row];
  switch (kind_) {
    case ColumnKind::integer: c.type = CellType::integer; c.integer = static_cast<int64_t>(p); return c;
    case ColumnKind::floating: c.type = CellType::floating; c.floating = std::bit_cast<double>(p); return c;
    case ColumnKind::boolean: c.type = CellType::boolean; c.boolean = p != 0; return c;
    case ColumnKind::datetime: c.type = CellType::datetime; c.datetime = datetime_of(row, p); return c;
    case ColumnKind::general: break;
  }
  c.type = type_at(row);
  switch (c.type) {
    case CellType::integer: c.integer = static_cast<int64_t>(p); break;
    case CellType::floating: c.floating = std::bit_cast<double>(p); break;
    case CellType::boolean: c.boolean = p != 0; break;
    case CellType::date: c.date = Date{static_cast<int32_t>(static_cast<int64_t>(p))}; break;
    case CellType::time: c.time = TimeOfDay{static_cast<int64_t>(p)}; break;
    case CellType::datetime: c.datetime = datetime_of(row, p); break;
    case CellType::text:
    case CellType::bytes: c.text = arena_.get(p); break;
    case CellType::missing: break;
  }
  return c;
}

}  // namespace quarrow::table
