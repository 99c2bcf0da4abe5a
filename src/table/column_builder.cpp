/*
 * Turns the cells of one column, appended in row order, into a finished Column. The append
 * functions pack a value into one 64-bit word and end in push(), which stores the word and keeps
 * the validity bitmap, the seen-type bits, the type tags and the times in step with the row count.
 * finish() picks the kind from the types seen, converts whole numbers when the column becomes
 * floating, seals the three stores and moves the column out, so it comes last.
 */
#include "table/column_builder.h"

#include <bit>

#include "table/cell_bits.h"

namespace quarrow::table {

// Missing cells leave no bit in seen_, so they do not spoil the match; a second type does.
bool Column::holds_only(CellType type) const {
  if (kind_ != ColumnKind::general) return false;
  return seen_ == detail::bit(type);
}

ColumnBuilder::ColumnBuilder(std::string name, MemoryBudget* budget) {
  col_.name_ = std::move(name);
  col_.payload_ = detail::WordBlocks(budget);
  col_.times_ = detail::WordBlocks(budget);
  col_.arena_ = detail::TextArena(budget);
}

void ColumnBuilder::reserve(size_t rows) { col_.payload_.reserve(rows); }

// Missing cells are tracked in the validity bitmap, made on the first one;
// cell types are tracked per cell only once a second type appears.
void ColumnBuilder::push(CellType type, uint64_t payload) {
  using detail::bit;
  using detail::set_valid;
  Column& c = col_;
  const size_t row = c.payload_.size();
  c.payload_.push_back(payload);
  // append_datetime() pushes its own word before calling push(), so only other cells are padded
  // here. After a date-and-time at row 3 the store has 4 words; an integer at row 4 finds 4 <= 4
  // and adds a 0.
  if (c.times_.size() != 0 && c.times_.size() <= row) c.times_.push_back(0);
  if (type == CellType::missing) {
    if (!has_missing_) {
      has_missing_ = true;
      // Earlier rows had no bitmap and were all present, so their bits are set now. A first
      // missing cell at row 70 makes 2 words, with bits 0 to 69 set and bit 70 left clear.
      c.validity_.assign(row / 64 + 1, 0);
      for (size_t r = 0; r < row; ++r) set_valid(c.validity_, r);
    } else if (row / 64 >= c.validity_.size()) {
      c.validity_.push_back(0);
    }
    if (!c.tags_.empty()) c.tags_.push_back(type);
    return;
  }
  if (has_missing_) {
    if (row / 64 >= c.validity_.size()) c.validity_.push_back(0);
    set_valid(c.validity_, row);
  }
  c.seen_ |= bit(type);
  if (!c.tags_.empty()) {
    c.tags_.push_back(type);
  } else if (c.uniform_ == CellType::missing) {
    c.uniform_ = type;
  } else if (c.uniform_ != type) {
    c.tags_.reserve(row + 1);
    // Asks present() and not type_at(), which would read the half-filled tags_ as soon as it holds
    // one entry.
    for (size_t r = 0; r < row; ++r) c.tags_.push_back(c.present(r) ? c.uniform_ : CellType::missing);
    c.tags_.push_back(type);
  }
}

void ColumnBuilder::append_missing() { push(CellType::missing, 0); }
void ColumnBuilder::append_integer(int64_t v) { push(CellType::integer, static_cast<uint64_t>(v)); }
void ColumnBuilder::append_floating(double v) { push(CellType::floating, std::bit_cast<uint64_t>(v)); }
void ColumnBuilder::append_boolean(bool v) { push(CellType::boolean, v ? 1 : 0); }
void ColumnBuilder::append_text(std::string_view utf8) { push(CellType::text, col_.arena_.add(utf8)); }
void ColumnBuilder::append_bytes(std::string_view bytes) { push(CellType::bytes, col_.arena_.add(bytes)); }
void ColumnBuilder::append_date(Date d) {
  // Widening as a signed number first keeps days before 1970 negative when the reader narrows the
  // word again.
  push(CellType::date, static_cast<uint64_t>(static_cast<int64_t>(d.days)));
}
void ColumnBuilder::append_time(TimeOfDay t) { push(CellType::time, static_cast<uint64_t>(t.nanos)); }
// The time of day goes to the second word of the cell, which the column
// keeps from its first date-and-time on (earlier cells get 0).
void ColumnBuilder::append_datetime(DateTime dt) {
  detail::WordBlocks& times = col_.times_;
  if (times.size() == 0) {
    times.reserve(col_.payload_.size() + 1);
    for (size_t r = 0; r < col_.payload_.size(); ++r) times.push_back(0);
  }
  times.push_back(static_cast<uint64_t>(dt.time.nanos));
  push(CellType::datetime, static_cast<uint64_t>(static_cast<int64_t>(dt.date.days)));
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

Column ColumnBuilder::finish() && {
  using detail::bit;
  Column col = std::move(col_);
  const uint32_t values = col.seen_;
  const uint32_t numbers = bit(CellType::integer) | bit(CellType::floating);

  ColumnKind kind = ColumnKind::general;
  // Integer and boolean columns allow no missing cell: 1, missing, 3 becomes floating, while yes,
  // missing, no stays general.
  if (values == bit(CellType::integer) && !has_missing_) {
    kind = ColumnKind::integer;
  } else if (values != 0 && (values & ~numbers) == 0) {
    kind = ColumnKind::floating;  // a float seen, or whole numbers with a missing one
  } else if (values == bit(CellType::boolean) && !has_missing_) {
    kind = ColumnKind::boolean;
  } else if (values == bit(CellType::datetime)) {
    kind = ColumnKind::datetime;
  }

  col.kind_ = kind;
  if (kind == ColumnKind::floating && (values & bit(CellType::integer)) != 0) {
    // Needs tags_, which is dropped only further down: type_at() tells whole numbers from words
    // that already hold double bits. Missing cells keep their 0.
    col.payload_.update([&](size_t i, uint64_t& word) {
      if (col.type_at(i) == CellType::integer)
        word = std::bit_cast<uint64_t>(static_cast<double>(static_cast<int64_t>(word)));
    });
  }
  col.payload_.seal();
  col.times_.seal();
  col.arena_.seal();
  if (kind != ColumnKind::general) std::vector<CellType>().swap(col.tags_);
  return col;
}

}  // namespace quarrow::table
