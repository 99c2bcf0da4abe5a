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
// (column_storage.h). A finished column never changes: its cells are read
// through a ColumnReader, which owns the spilled blocks it reads back, so
// any number of readers may read one column at once; each reads fastest in
// row order.
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "table/cell.h"
#include "table/column_storage.h"
#include "table/declared_number.h"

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
  // General columns: which cell types occur (missing cells aside).
  bool holds_only(CellType type) const;
  // What the source declares of the column's numbers (declared_number.h);
  // unknown unless a reader set it.
  const DeclaredNumber& declared() const { return declared_; }

 private:
  friend class ColumnBuilder;
  friend class ColumnReader;
  friend class ResultTable;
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
  DeclaredNumber declared_;
};

// Reads the cells of one column, a cursor of its own over the column's
// blocks. REQUIRES: the column outlives the reader.
class ColumnReader {
 public:
  explicit ColumnReader(const Column& column)
      : column_(&column), payload_(column.payload_), times_(column.times_), texts_(column.arena_) {}

  const Column& column() const { return *column_; }
  ColumnKind kind() const { return column_->kind(); }
  bool is_missing(size_t row) const { return column_->is_missing(row); }
  // Typed access; REQUIRES: the column is of that kind and the cell is not missing.
  int64_t integer_at(size_t row) { return static_cast<int64_t>(payload_[row]); }
  double floating_at(size_t row) { return std::bit_cast<double>(payload_[row]); }
  bool boolean_at(size_t row) { return payload_[row] != 0; }
  DateTime datetime_at(size_t row) { return datetime_of(row, payload_[row]); }
  // REQUIRES: the cell is a text or a byte string (of a general column).
  // The text stays valid while the reader lives and reads no other text.
  std::string_view text_at(size_t row) { return texts_.get(payload_[row]); }
  // Any kind: the cell as a tagged value; a text in it as text_at's.
  Cell at(size_t row);

 private:
  DateTime datetime_of(size_t row, uint64_t days) {
    return DateTime(Date{static_cast<int32_t>(static_cast<int64_t>(days))}, TimeOfDay{static_cast<int64_t>(times_[row])});
  }

  const Column* column_;
  detail::WordBlocks::Cursor payload_;
  detail::WordBlocks::Cursor times_;
  detail::TextArena::Cursor texts_;
};

// The accessor the writers call for every cell, kept inline.
inline Cell ColumnReader::at(size_t row) {
  Cell c;
  if (is_missing(row)) return c;
  const uint64_t p = payload_[row];
  switch (column_->kind_) {
    case ColumnKind::integer: c.type = CellType::integer; c.integer = static_cast<int64_t>(p); return c;
    case ColumnKind::floating: c.type = CellType::floating; c.floating = std::bit_cast<double>(p); return c;
    case ColumnKind::boolean: c.type = CellType::boolean; c.boolean = p != 0; return c;
    case ColumnKind::datetime: c.type = CellType::datetime; c.datetime = datetime_of(row, p); return c;
    case ColumnKind::general: break;
  }
  c.type = column_->type_at(row);
  switch (c.type) {
    case CellType::integer: c.integer = static_cast<int64_t>(p); break;
    case CellType::floating: c.floating = std::bit_cast<double>(p); break;
    case CellType::boolean: c.boolean = p != 0; break;
    case CellType::date: c.date = Date{static_cast<int32_t>(static_cast<int64_t>(p))}; break;
    case CellType::time: c.time = TimeOfDay{static_cast<int64_t>(p)}; break;
    case CellType::datetime: c.datetime = datetime_of(row, p); break;
    case CellType::text:
    case CellType::bytes: c.text = texts_.get(p); break;
    case CellType::missing: break;
  }
  return c;
}

}  // namespace quarrow::table
