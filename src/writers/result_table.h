#pragma once
// ResultTable: the complete result of one query or one workbook sheet, held
// column by column. Columns are named (names may repeat) and each has one
// ColumnKind, settled once when the column is finished. Every row carries the
// row number it was read with; a reduction keeps rows with their numbers.
//
// Storage: typed kinds keep one 8-byte word per cell (int64, double bits,
// 0/1, or nanoseconds since 1970-01-01 for date-and-time) plus a validity
// bitmap. General columns keep a tag per cell and the same 8-byte payload;
// texts and byte strings live in one arena per column.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarrow::writers {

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

class Column {
 public:
  const std::string& name() const { return name_; }
  ColumnKind kind() const { return kind_; }
  size_t size() const { return payload_.size(); }

  bool is_missing(size_t row) const;
  // Typed access; REQUIRES: the column is of that kind and the cell is not missing.
  int64_t integer_at(size_t row) const { return static_cast<int64_t>(payload_[row]); }
  double floating_at(size_t row) const;
  bool boolean_at(size_t row) const { return payload_[row] != 0; }
  DateTime datetime_at(size_t row) const { return DateTime{static_cast<int64_t>(payload_[row])}; }
  // Any kind: the cell as a tagged value.
  Cell at(size_t row) const;

  // General columns: which cell types occur (missing cells aside).
  bool holds_only(CellType type) const;

 private:
  friend class ColumnBuilder;
  friend class ResultTable;
  std::string name_;
  ColumnKind kind_ = ColumnKind::general;
  std::vector<uint64_t> payload_;
  std::vector<uint64_t> validity_;  // typed kinds: bit set = present
  std::vector<CellType> tags_;      // general kind only
  std::string arena_;               // general kind: [uint32 length][bytes] per text
  uint32_t seen_ = 0;               // general kind: bit per CellType seen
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
  Column col_;
  uint32_t seen_ = 0;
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

 private:
  std::vector<Column> columns_;
  std::vector<int64_t> rownumbers_;
};

// Numbered 0..n-1.
std::vector<int64_t> sequential_rownumbers(size_t n);

}  // namespace quarrow::writers
