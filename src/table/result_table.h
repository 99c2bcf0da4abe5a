#pragma once
// ResultTable: the complete result of one query or one workbook sheet, held
// column by column. Columns are named (names may repeat) and each has one
// ColumnKind, settled once when the column is finished. Every row carries the
// row number it was read with; a reduction keeps rows with their numbers.
//
// Storage: one 8-byte word per cell (int64, double bits, 0/1, nanoseconds
// since 1970-01-01 for date-and-time, days, or a text reference), in fixed
// blocks, plus a validity bitmap when cells are missing. General columns add
// a type tag per cell only when they mix cell types; texts and byte strings
// live in one arena per column.
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quarrow::table {

// Called now and then during long work on a table, with the rows done so far.
using RowProgress = std::function<void(size_t rows)>;

enum class ColumnKind { integer, floating, boolean, datetime, general };

// A calendar date (proleptic Gregorian), without time of day.
struct Date {
  int32_t days = 0;  // days since 1970-01-01
};

// A time of day, nanoseconds since midnight.
struct TimeOfDay {
  int64_t nanos = 0;
};

// A date and time of day without zone, nanoseconds since 1970-01-01 00:00.
struct DateTime {
  int64_t nanos = 0;
};

// Calendar fields, for formatting and conversion.
struct CivilDate {
  int year = 1970;
  int month = 1;
  int day = 1;
};
struct CivilTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int64_t nanos = 0;  // fraction of the second, 0..999'999'999
};

Date date_from_civil(const CivilDate& d);
CivilDate civil_from_date(Date d);
TimeOfDay time_from_civil(const CivilTime& t);
CivilTime civil_from_time(TimeOfDay t);
DateTime make_datetime(Date d, TimeOfDay t);
Date date_of(DateTime dt);
TimeOfDay time_of(DateTime dt);

// What one cell of any column holds.
enum class CellType : uint8_t { missing, integer, floating, boolean, text, bytes, date, time, datetime };

// A view of one cell. `text` (for text and bytes) points into the table and
// stays valid while the table lives and is not changed.
struct Cell {
  CellType type = CellType::missing;
  union {
    int64_t integer;
    double floating;
    bool boolean;
    Date date;
    TimeOfDay time;
    DateTime datetime;
  };
  std::string_view text;

  Cell() : integer(0) {}
  bool missing() const { return type == CellType::missing; }
};

class ColumnBuilder;

namespace detail {

// 8-byte words in blocks of fixed size, so that a growing column never moves
// what it already holds: no copy on growth, and no freed half-size buffers
// left behind in the heap. Indexing stays O(1).
class WordBlocks {
 public:
  static constexpr size_t kBlockWords = size_t{1} << 15;  // 256 KiB

  uint64_t operator[](size_t i) const { return blocks_[i / kBlockWords][i % kBlockWords]; }
  uint64_t& operator[](size_t i) { return blocks_[i / kBlockWords][i % kBlockWords]; }
  size_t size() const { return size_; }
  void push_back(uint64_t v) {
    if (blocks_.empty() || blocks_.back().size() == kBlockWords) {
      blocks_.emplace_back();
      if (blocks_.size() > 1) blocks_.back().reserve(kBlockWords);
    }
    blocks_.back().push_back(v);
    ++size_;
  }
  void reserve(size_t words);
  // Appends every word of `other`, each plus `add`.
  void append(const WordBlocks& other, uint64_t add);
  size_t capacity_bytes() const;

 private:
  std::vector<std::vector<uint64_t>> blocks_;
  size_t size_ = 0;
};

// Texts and byte strings of one column, each kept whole inside one block of
// about 1 MiB (or of its own size when longer). A text's reference holds its
// block in the top 24 bits and its offset in the low 40.
class TextArena {
 public:
  static constexpr unsigned kOffsetBits = 40;
  static constexpr uint64_t kOffsetMask = (uint64_t{1} << kOffsetBits) - 1;

  uint64_t add(std::string_view bytes);
  // Moves the blocks of `other` to the end of these; returns what to add to
  // a reference into `other` to make it one into this arena.
  uint64_t take_blocks(TextArena&& other);
  std::string_view get(uint64_t ref) const {
    const char* p = blocks_[ref >> kOffsetBits].data() + (ref & kOffsetMask);
    uint32_t len;
    std::memcpy(&len, p, sizeof len);
    return std::string_view(p + sizeof len, len);
  }
  size_t capacity_bytes() const;

 private:
  std::vector<std::string> blocks_;
};

}  // namespace detail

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
  DateTime datetime_at(size_t row) const { return DateTime{static_cast<int64_t>(payload_[row])}; }
  // REQUIRES: the cell is a text or a byte string (of a general column).
  std::string_view text_at(size_t row) const { return arena_.get(payload_[row]); }
  // Any kind: the cell as a tagged value.
  Cell at(size_t row) const;

  // General columns: which cell types occur (missing cells aside).
  bool holds_only(CellType type) const;

 private:
  friend class ColumnBuilder;
  friend class ResultTable;
  bool present(size_t row) const { return validity_.empty() || (validity_[row / 64] >> (row % 64) & 1) != 0; }
  CellType type_at(size_t row) const {
    if (!tags_.empty()) return tags_[row];
    return present(row) ? uniform_ : CellType::missing;
  }

  std::string name_;
  ColumnKind kind_ = ColumnKind::general;
  detail::WordBlocks payload_;      // one word per cell: value, or text reference
  std::vector<uint64_t> validity_;  // bit set = present; empty = none missing
  // The type of every cell, kept only when the column mixes cell types;
  // otherwise every present cell is of type `uniform_`.
  std::vector<CellType> tags_;
  CellType uniform_ = CellType::missing;
  detail::TextArena arena_;  // texts and bytes
  uint32_t seen_ = 0;        // bit per CellType seen, missing aside
};

// Receives the cells of one column in row order and settles its kind in
// finish(): integer (whole numbers, none missing), floating (numbers with a
// floating or decimal value, or whole numbers with a missing one), boolean
// (yes/no, none missing), date-and-time (timestamps, missing allowed), else
// general. A column without any cell, or with only missing cells, is general.
class ColumnBuilder {
 public:
  explicit ColumnBuilder(std::string name);
  void reserve(size_t rows);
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

class ResultTable {
 public:
  ResultTable() = default;
  // REQUIRES: every column has rownumbers.size() cells.
  ResultTable(std::vector<Column> columns, std::vector<int64_t> rownumbers);

  const std::vector<Column>& columns() const { return columns_; }
  const std::vector<int64_t>& rownumbers() const { return rownumbers_; }
  size_t row_count() const { return rownumbers_.size(); }
  size_t column_count() const { return columns_.size(); }
  bool empty() const { return rownumbers_.empty(); }

  // Index of the first column named exactly `name`, or npos.
  static constexpr size_t npos = static_cast<size_t>(-1);
  size_t find_column(std::string_view name) const;
  size_t count_columns(std::string_view name) const;

  // The rows at the given positions (ascending), each with its row number.
  ResultTable keep_rows(const std::vector<size_t>& positions) const;

  // Approximate bytes held, for memory accounting in benchmarks.
  size_t memory_bytes() const;

  // One table of the rows of `parts` in order, as one read of them all would
  // give it: each column's kind settled over all its cells, the rows numbered
  // on from part to part. Each part's column is released once copied.
  // Throws quarrow::Failure when the parts' columns differ in number or name.
  static ResultTable concatenate(std::vector<ResultTable> parts);

 private:
  std::vector<Column> columns_;
  std::vector<int64_t> rownumbers_;
};

// The accessors the writers call for every cell, kept inline.
inline Cell Column::at(size_t row) const {
  Cell c;
  if (is_missing(row)) return c;
  const uint64_t p = payload_[row];
  switch (kind_) {
    case ColumnKind::integer: c.type = CellType::integer; c.integer = static_cast<int64_t>(p); return c;
    case ColumnKind::floating: c.type = CellType::floating; c.floating = std::bit_cast<double>(p); return c;
    case ColumnKind::boolean: c.type = CellType::boolean; c.boolean = p != 0; return c;
    case ColumnKind::datetime: c.type = CellType::datetime; c.datetime = DateTime{static_cast<int64_t>(p)}; return c;
    case ColumnKind::general: break;
  }
  c.type = type_at(row);
  switch (c.type) {
    case CellType::integer: c.integer = static_cast<int64_t>(p); break;
    case CellType::floating: c.floating = std::bit_cast<double>(p); break;
    case CellType::boolean: c.boolean = p != 0; break;
    case CellType::date: c.date = Date{static_cast<int32_t>(static_cast<int64_t>(p))}; break;
    case CellType::time: c.time = TimeOfDay{static_cast<int64_t>(p)}; break;
    case CellType::datetime: c.datetime = DateTime{static_cast<int64_t>(p)}; break;
    case CellType::text:
    case CellType::bytes: c.text = arena_.get(p); break;
    case CellType::missing: break;
  }
  return c;
}

// Numbered 0..n-1.
std::vector<int64_t> sequential_rownumbers(size_t n);

}  // namespace quarrow::table
