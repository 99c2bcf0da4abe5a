/*
 * Converts between calendar fields and counts of days or nanoseconds, and builds, reads and
 * reduces columns of cells. A ColumnBuilder stores one payload word and one tag per cell and notes
 * the types it meets in a bit mask. From that mask finish() picks the column's kind, and for typed
 * kinds it replaces the tags with a validity bitmap where cells are missing. Column::at() undoes
 * the encoding of the append methods, so the two sides must change together.
 * ResultTable::keep_rows() copies chosen rows into new columns in the same layout.
 */
#include "writers/result_table.h"

#include <bit>
#include <cstring>

namespace quarrow::writers {
namespace {

constexpr int64_t kNanosPerDay = 86'400'000'000'000LL;

// Gives a cell type its own bit, so a set of types fits in one word and can be compared with ==.
// The type integer has value 1 and gives 2, floating has value 2 and gives 4.
constexpr uint32_t bit(CellType t) { return 1u << static_cast<unsigned>(t); }

void set_valid(std::vector<uint64_t>& bits, size_t row) { bits[row / 64] |= uint64_t{1} << (row % 64); }

}  // namespace

// Days from civil, after the well-known era-based algorithm for the
// proleptic Gregorian calendar.
Date date_from_civil(const CivilDate& d) {
  // January and February count as months 10 and 11 of the year before, which puts the leap day at
  // the end of the counted year. For 1970-01-01, y is 1969, era 4, yoe 369, mp 10 and doy 306.
  const int y = d.year - (d.month <= 2 ? 1 : 0);
  // Integer division truncates toward zero, so negative years are shifted to round down and yoe
  // stays in 0..399: year -1 gives era -1 and yoe 399.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned mp = static_cast<unsigned>(d.month > 2 ? d.month - 3 : d.month + 9);
  const unsigned doy = (153 * mp + 2) / 5 + static_cast<unsigned>(d.day) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // The example ends as 4 * 146097 + 135080 - 719468 = 0.
  return Date{static_cast<int32_t>(era * 146097 + static_cast<int>(doe) - 719468)};
}

// Runs the steps of date_from_civil() backwards, with the same March-based year and the same
// rounding down for early dates.
CivilDate civil_from_date(Date date) {
  const int z = date.days + 719468;
  const int era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of doe so that dividing by 365 gives the year of the era. Day 0 has
  // doe 135080, and (135080 - 92 + 3 - 0) / 365 is 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int y = static_cast<int>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{y + (m <= 2 ? 1 : 0), static_cast<int>(m), static_cast<int>(d)};
}

TimeOfDay time_from_civil(const CivilTime& t) {
  return TimeOfDay{((t.hour * 60LL + t.minute) * 60LL + t.second) * 1'000'000'000LL + t.nanos};
}

// Splits off the fraction first, then peels seconds and minutes from the whole seconds:
// 3'661'500'000'000 ns becomes 01:01:01 and 500'000'000 ns.
CivilTime civil_from_time(TimeOfDay t) {
  int64_t s = t.nanos / 1'000'000'000LL;
  CivilTime c;
  c.nanos = t.nanos % 1'000'000'000LL;
  c.second = static_cast<int>(s % 60);
  s /= 60;
  c.minute = static_cast<int>(s % 60);
  c.hour = static_cast<int>(s / 60);
  return c;
}

DateTime make_datetime(Date d, TimeOfDay t) { return DateTime{d.days * kNanosPerDay + t.nanos}; }

// Rounds down, not toward zero, so moments before 1970 land on the right day: -1 ns divides to day
// 0 with a negative remainder and becomes day -1, 1969-12-31.
Date date_of(DateTime dt) {
  int64_t days = dt.nanos / kNanosPerDay;
  if (dt.nanos % kNanosPerDay < 0) --days;
  return Date{static_cast<int32_t>(days)};
}

// Moves a negative remainder up by one day to match the rounding in date_of(). For -1 ns the
// result is 86'399'999'999'999, the last nanosecond of the day before.
TimeOfDay time_of(DateTime dt) {
  int64_t rest = dt.nanos % kNanosPerDay;
  if (rest < 0) rest += kNanosPerDay;
  return TimeOfDay{rest};
}

// ---- Column ----

bool Column::is_missing(size_t row) const {
  // General columns have no bitmap, so the tag decides. In a typed column an empty bitmap means
  // that no cell is missing; otherwise row 70 is bit 6 of word 1.
  if (kind_ == ColumnKind::general) return tags_[row] == CellType::missing;
  if (validity_.empty()) return false;
  return (validity_[row / 64] >> (row % 64) & 1) == 0;
}

double Column::floating_at(size_t row) const { return std::bit_cast<double>(payload_[row]); }

// Typed kinds know the cell's type from the column and return from the first switch; a general
// column goes on to the second, which goes by the cell's tag.
Cell Column::at(size_t row) const {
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
  c.type = tags_[row];
  switch (c.type) {
    case CellType::integer: c.integer = static_cast<int64_t>(p); break;
    case CellType::floating: c.floating = std::bit_cast<double>(p); break;
    case CellType::boolean: c.boolean = p != 0; break;
    case CellType::date: c.date = Date{static_cast<int32_t>(static_cast<int64_t>(p))}; break;
    case CellType::time: c.time = TimeOfDay{static_cast<int64_t>(p)}; break;
    case CellType::datetime: c.datetime = DateTime{static_cast<int64_t>(p)}; break;
    case CellType::text:
    case CellType::bytes: {
      // The payload is an offset into the arena, where a 4-byte length precedes the bytes. Offsets
      // need not be aligned for uint32_t, hence the memcpy. The view points into the arena without
      // a copy.
      uint32_t len;
      std::memcpy(&len, arena_.data() + p, sizeof len);
      c.text = std::string_view(arena_.data() + p + sizeof len, len);
      break;
    }
    case CellType::missing: break;
  }
  return c;
}

// Compares the whole mask, so one cell of another type makes it false. finish() leaves missing
// cells out of the mask: dates with gaps still hold only dates, while a column of nothing but
// missing cells matches no type.
bool Column::holds_only(CellType type) const {
  if (kind_ != ColumnKind::general) return false;
  return seen_ == bit(type);
}

// ---- ColumnBuilder ----

ColumnBuilder::ColumnBuilder(std::string name) { col_.name_ = std::move(name); }

void ColumnBuilder::reserve(size_t rows) {
  col_.payload_.reserve(rows);
  col_.tags_.reserve(rows);
}

// Pushes a placeholder word so that payload and tags keep the same length and stay indexed by row.
void ColumnBuilder::append_missing() {
  col_.payload_.push_back(0);
  col_.tags_.push_back(CellType::missing);
  seen_ |= bit(CellType::missing);
}

void ColumnBuilder::append_integer(int64_t v) {
  col_.payload_.push_back(static_cast<uint64_t>(v));
  col_.tags_.push_back(CellType::integer);
  seen_ |= bit(CellType::integer);
}

void ColumnBuilder::append_floating(double v) {
  col_.payload_.push_back(std::bit_cast<uint64_t>(v));
  col_.tags_.push_back(CellType::floating);
  seen_ |= bit(CellType::floating);
}

void ColumnBuilder::append_boolean(bool v) {
  col_.payload_.push_back(v ? 1 : 0);
  col_.tags_.push_back(CellType::boolean);
  seen_ |= bit(CellType::boolean);
}

// Stores the arena offset rather than a pointer, since the arena may move as it grows. Appending
// "ab" and then "xyz" to an empty arena gives payloads 0 and 6 and leaves 13 bytes.
void ColumnBuilder::append_text(std::string_view utf8) {
  const uint32_t len = static_cast<uint32_t>(utf8.size());
  col_.payload_.push_back(col_.arena_.size());
  col_.arena_.append(reinterpret_cast<const char*>(&len), sizeof len);
  col_.arena_.append(utf8);
  col_.tags_.push_back(CellType::text);
  seen_ |= bit(CellType::text);
}

void ColumnBuilder::append_bytes(std::string_view bytes) {
  const uint32_t len = static_cast<uint32_t>(bytes.size());
  col_.payload_.push_back(col_.arena_.size());
  col_.arena_.append(reinterpret_cast<const char*>(&len), sizeof len);
  col_.arena_.append(bytes);
  col_.tags_.push_back(CellType::bytes);
  seen_ |= bit(CellType::bytes);
}

void ColumnBuilder::append_date(Date d) {
  // Widening through int64_t keeps the sign of days before 1970, and at() narrows the word back to
  // the same value.
  col_.payload_.push_back(static_cast<uint64_t>(static_cast<int64_t>(d.days)));
  col_.tags_.push_back(CellType::date);
  seen_ |= bit(CellType::date);
}

void ColumnBuilder::append_time(TimeOfDay t) {
  col_.payload_.push_back(static_cast<uint64_t>(t.nanos));
  col_.tags_.push_back(CellType::time);
  seen_ |= bit(CellType::time);
}

void ColumnBuilder::append_datetime(DateTime dt) {
  col_.payload_.push_back(static_cast<uint64_t>(dt.nanos));
  col_.tags_.push_back(CellType::datetime);
  seen_ |= bit(CellType::datetime);
}

void ColumnBuilder::append(const Cell& c) {
  switch (c.type) {
    case CellType::missing: append_missing(); break;
    case CellType::integer: append_integer(c.integer); break;
    case CellType::floating: append_floating(c.floating); break;
    case CellType::boolean: append_boolean(c.boolean); break;
    case CellType::text: append_text(c.text); break;
    case CellType::bytes: append_bytes(c.text); break;
    case CellType::date: append_date(c.date); break;
    case CellType::time: append_time(c.time); break;
    case CellType::datetime: append_datetime(c.datetime); break;
  }
}

// Chooses the kind from the types seen, then converts the storage to fit. Integers 1 and 2 with a
// missing cell become floating with a bitmap; booleans with a missing cell stay general;
// date-and-times may have gaps. The builder's column is moved out, so the builder is spent
// afterwards.
Column ColumnBuilder::finish() && {
  Column col = std::move(col_);
  const uint32_t missing = bit(CellType::missing);
  const uint32_t values = seen_ & ~missing;
  const bool has_missing = (seen_ & missing) != 0;
  const uint32_t numbers = bit(CellType::integer) | bit(CellType::floating);

  ColumnKind kind = ColumnKind::general;
  if (values == bit(CellType::integer) && !has_missing) {
    kind = ColumnKind::integer;
  } else if (values != 0 && (values & ~numbers) == 0) {
    kind = ColumnKind::floating;  // a float seen, or whole numbers with a missing one
  } else if (values == bit(CellType::boolean) && !has_missing) {
    kind = ColumnKind::boolean;
  } else if (values == bit(CellType::datetime)) {
    kind = ColumnKind::datetime;
  }

  col.kind_ = kind;
  if (kind == ColumnKind::general) {
    col.seen_ = values;
    col.arena_.shrink_to_fit();
    return col;
  }
  if (kind == ColumnKind::floating) {
    // Integer cells still hold int64 bits and must become double bits before the tags that
    // identify them are dropped.
    for (size_t i = 0; i < col.payload_.size(); ++i)
      if (col.tags_[i] == CellType::integer)
        col.payload_[i] = std::bit_cast<uint64_t>(static_cast<double>(static_cast<int64_t>(col.payload_[i])));
  }
  if (has_missing) {
    // One bit per row, rounded up to whole words: 65 rows take 2 words. Bits start at 0, so
    // missing cells need no write.
    col.validity_.assign((col.payload_.size() + 63) / 64, 0);
    for (size_t i = 0; i < col.payload_.size(); ++i)
      if (col.tags_[i] != CellType::missing) set_valid(col.validity_, i);
  }
  // Must come last, because the conversion and the bitmap above both read the tags.
  col.tags_ = {};
  col.arena_ = {};
  return col;
}

// ---- ResultTable ----

ResultTable::ResultTable(std::vector<Column> columns, std::vector<int64_t> rownumbers)
    : columns_(std::move(columns)), rownumbers_(std::move(rownumbers)) {}

size_t ResultTable::find_column(std::string_view name) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i].name() == name) return i;
  return npos;
}

size_t ResultTable::count_columns(std::string_view name) const {
  size_t n = 0;
  for (const auto& c : columns_) n += c.name() == name;
  return n;
}

// Keeps the kind of each column even if the kept rows would suit another, so a reduction does not
// change typed columns. The output follows the order of the positions, and these must be valid row
// indexes.
ResultTable ResultTable::keep_rows(const std::vector<size_t>& positions) const {
  std::vector<Column> cols;
  cols.reserve(columns_.size());
  for (const Column& src : columns_) {
    Column c;
    c.name_ = src.name_;
    c.kind_ = src.kind_;
    c.seen_ = src.seen_;
    c.payload_.reserve(positions.size());
    const bool general = src.kind_ == ColumnKind::general;
    if (general) c.tags_.reserve(positions.size());
    if (!src.validity_.empty()) c.validity_.assign((positions.size() + 63) / 64, 0);
    if (general) c.seen_ = 0;  // what the kept cells hold
    for (size_t out = 0; out < positions.size(); ++out) {
      const size_t row = positions[out];
      if (general) {
        const CellType t = src.tags_[row];
        c.tags_.push_back(t);
        if (t != CellType::missing) c.seen_ |= bit(t);
        if (t == CellType::text || t == CellType::bytes) {
          const uint64_t off = src.payload_[row];
          uint32_t len;
          std::memcpy(&len, src.arena_.data() + off, sizeof len);
          // The text moves to a new offset in the smaller arena, so the old payload cannot be
          // reused; the length prefix is copied along with the bytes.
          c.payload_.push_back(c.arena_.size());
          c.arena_.append(src.arena_.data() + off, sizeof len + len);
        } else {
          c.payload_.push_back(src.payload_[row]);
        }
      } else {
        c.payload_.push_back(src.payload_[row]);
        // Reads the bit at the old row and sets it at the new one: with positions 3 and 70, source
        // bit 70 becomes bit 1.
        if (!src.validity_.empty() && !src.is_missing(row)) set_valid(c.validity_, out);
      }
    }
    cols.push_back(std::move(c));
  }
  std::vector<int64_t> numbers;
  numbers.reserve(positions.size());
  for (size_t p : positions) numbers.push_back(rownumbers_[p]);
  return ResultTable(std::move(cols), std::move(numbers));
}

// Counts reserved capacity, not cells in use, and leaves out column names and the Column objects
// themselves.
size_t ResultTable::memory_bytes() const {
  size_t n = rownumbers_.capacity() * sizeof(int64_t);
  for (const auto& c : columns_)
    n += c.payload_.capacity() * 8 + c.validity_.capacity() * 8 + c.tags_.capacity() + c.arena_.capacity();
  return n;
}

std::vector<int64_t> sequential_rownumbers(size_t n) {
  std::vector<int64_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int64_t>(i);
  return v;
}

}  // namespace quarrow::writers
