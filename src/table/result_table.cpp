/*
 * Cuts a result table down to chosen rows and joins the parts of a divided read, working directly
 * on the columns' storage. A cell is one word of payload_, which for a text refers into the
 * column's arena_, so such a word can move to another column only along with its text. times_,
 * tags_ and validity_ are either empty or cover every row, and both operations keep them so. New
 * columns are set up on a source column's budget, so their blocks count against the same limit.
 */
#include "table/result_table.h"

#include <algorithm>

#include "base/failure.h"
#include "table/cell_bits.h"
#include "table/column_builder.h"

namespace quarrow::table {

using detail::bit;
using detail::is_text_type;
using detail::set_valid;

// ---- ResultTable ----

ResultTable::ResultTable(std::vector<Column> columns, std::vector<int64_t> rownumbers)
    : columns_(std::move(columns)), rownumbers_(std::move(rownumbers)) {}

// Compares names in column order, so among a, b, a the name a gives 0. npos is the largest size_t:
// test for it before using the result as an index.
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

// REQUIRES: each position is below row_count(). The kind, uniform type and declaration are carried
// over, not settled again, even when the kept rows would allow a narrower kind.
ResultTable ResultTable::keep_rows(const std::vector<size_t>& positions) const {
  std::vector<Column> cols;
  cols.reserve(columns_.size());
  for (const Column& src : columns_) {
    Column c;
    c.payload_ = detail::WordBlocks(src.payload_.budget());
    c.times_ = detail::WordBlocks(src.payload_.budget());
    c.arena_ = detail::TextArena(src.payload_.budget());
    c.name_ = src.name_;
    c.kind_ = src.kind_;
    c.uniform_ = src.uniform_;
    c.declared_ = src.declared_;
    c.payload_.reserve(positions.size());
    const bool timed = src.times_.size() != 0;
    if (timed) c.times_.reserve(positions.size());
    const bool general = src.kind_ == ColumnKind::general;
    const bool tagged = !src.tags_.empty();
    if (tagged) c.tags_.reserve(positions.size());
    // One bit a row, rounded up to whole words: 64 rows take one word, 65 take two. All bits start
    // as missing, and the loop sets those of present cells.
    if (!src.validity_.empty()) c.validity_.assign((positions.size() + 63) / 64, 0);
    detail::WordBlocks::Cursor payload(src.payload_);
    detail::WordBlocks::Cursor times(src.times_);
    detail::TextArena::Cursor texts(src.arena_);
    for (size_t out = 0; out < positions.size(); ++out) {
      const size_t row = positions[out];
      const CellType t = general ? src.type_at(row) : CellType::missing;
      if (tagged) c.tags_.push_back(src.tags_[row]);
      if (!src.validity_.empty() && src.present(row)) set_valid(c.validity_, out);
      if (general && t != CellType::missing) c.seen_ |= bit(t);  // what the kept cells hold
      // A text's word refers into the source's arena, so the text is copied and the new reference
      // stored. Other words, a missing cell's among them, are copied unchanged.
      c.payload_.push_back(is_text_type(t) ? c.arena_.add(texts.get(payload[row])) : payload[row]);
      if (timed) c.times_.push_back(times[row]);
    }
    c.payload_.seal();
    c.times_.seal();
    c.arena_.seal();
    cols.push_back(std::move(c));
  }
  std::vector<int64_t> numbers;
  numbers.reserve(positions.size());
  for (size_t p : positions) numbers.push_back(rownumbers_[p]);
  return ResultTable(std::move(cols), std::move(numbers));
}

ResultTable ResultTable::concatenate(std::vector<ResultTable> parts) {
  if (parts.empty()) return {};
  // A single part keeps its row numbers, as the offset of 0 below would leave them anyway.
  if (parts.size() == 1) return std::move(parts.front());
  size_t rows = 0;
  for (const ResultTable& p : parts) {
    rows += p.row_count();
    // A differing column count makes `same` false before the loop, so no index runs past the
    // shorter table. Names must match in order too.
    bool same = p.columns_.size() == parts.front().columns_.size();
    for (size_t c = 0; same && c < p.columns_.size(); ++c) same = p.columns_[c].name_ == parts.front().columns_[c].name_;
    if (!same) throw Failure("the parts of a divided read have different columns");
  }
  std::vector<Column> columns;
  columns.reserve(parts.front().columns_.size());
  for (size_t c = 0; c < parts.front().columns_.size(); ++c) {
    const Column& first = parts.front().columns_[c];
    // What the source declares holds for the whole only when every part says the same.
    const DeclaredNumber declared =
        std::all_of(parts.begin(), parts.end(), [&](const ResultTable& p) { return p.columns_[c].declared_ == first.declared_; })
            ? first.declared_
            : DeclaredNumber{};
    // Tags give cells their types one by one, so a column with tags in some part goes through the
    // builder below, as does one that is numbers in one part and text in another.
    const bool alike = std::all_of(parts.begin(), parts.end(), [&](const ResultTable& p) {
      const Column& col = p.columns_[c];
      return col.kind_ == first.kind_ && col.tags_.empty() && col.uniform_ == first.uniform_;
    });
    if (alike) {
      // The same kind and cell type everywhere: the kind stays, the cells move over as they are.
      Column out;
      // `first` lies in the front part, whose column is emptied at the end of the first pass
      // below, so what is needed of it is taken before the loop.
      out.payload_ = detail::WordBlocks(first.payload_.budget());
      out.times_ = detail::WordBlocks(first.payload_.budget());
      out.name_ = first.name_;
      out.kind_ = first.kind_;
      out.uniform_ = first.uniform_;
      out.declared_ = declared;
      const bool any_missing = std::any_of(parts.begin(), parts.end(), [&](const ResultTable& p) {
        return !p.columns_[c].validity_.empty();
      });
      if (any_missing) out.validity_.assign((rows + 63) / 64, 0);
      const bool timed = std::any_of(parts.begin(), parts.end(), [&](const ResultTable& p) {
        return p.columns_[c].times_.size() != 0;
      });
      // The row of the whole at which the current part starts: after a part of 3 rows, row 2 of
      // the next sets validity bit 5.
      size_t at = 0;
      for (ResultTable& p : parts) {
        Column& from = p.columns_[c];
        // References into the texts of a part move with its blocks (a missing
        // cell's word is never read, so it may move too).
        const uint64_t shift = is_text_type(from.uniform_) ? out.arena_.take_blocks(std::move(from.arena_)) : 0;
        out.payload_.append(from.payload_, shift);
        if (timed && from.times_.size() != 0) {
          out.times_.append(from.times_, 0);
        } else if (timed) {
          // A part without times is filled up with zeros, so that times_ keeps one word for each
          // row and later parts stay in line.
          for (size_t r = 0; r < from.size(); ++r) out.times_.push_back(0);
        }
        if (any_missing)
          for (size_t r = 0; r < from.size(); ++r)
            if (from.present(r)) set_valid(out.validity_, at + r);
        at += from.size();
        out.seen_ |= from.seen_;
        // Releases the part's column now, so that the whole table is not held twice. Its size and
        // seen_ must be read before this.
        from = Column{};
      }
      out.payload_.seal();
      out.times_.seal();
      columns.push_back(std::move(out));
      continue;
    }
    // The parts disagree, so each cell is appended anew and the builder settles one kind over them
    // all.
    ColumnBuilder builder(first.name_, first.payload_.budget());
    builder.reserve(rows);
    builder.declare(declared);
    for (ResultTable& p : parts) {
      const Column& from = p.columns_[c];
      ColumnReader cells(from);
      for (size_t r = 0; r < from.size(); ++r) builder.append(cells.at(r));
      p.columns_[c] = Column{};
    }
    columns.push_back(std::move(builder).finish());
  }
  std::vector<int64_t> numbers;
  numbers.reserve(rows);
  int64_t offset = 0;
  for (const ResultTable& p : parts) {
    // The row numbers outlive the columns released above. The offset grows by the row count, so
    // parts of 3 and 2 rows, each numbered from 0, give 0 to 4; a part numbered with gaps could
    // overlap the next.
    for (int64_t n : p.rownumbers_) numbers.push_back(offset + n);
    offset += static_cast<int64_t>(p.row_count());
  }
  return ResultTable(std::move(columns), std::move(numbers));
}

// Counts capacity rather than size, since reserved room is held too. Column names are left out.
size_t ResultTable::memory_bytes() const {
  size_t n = rownumbers_.capacity() * sizeof(int64_t);
  for (const auto& c : columns_)
    n += c.payload_.resident_bytes() + c.times_.resident_bytes() + c.validity_.capacity() * 8 + c.tags_.capacity() + c.arena_.resident_bytes();
  return n;
}

// Only these three stores can spill; validity bits, tags and row numbers stay in memory.
size_t ResultTable::spilled_bytes() const {
  size_t n = 0;
  for (const auto& c : columns_) n += c.payload_.spilled_bytes() + c.times_.spilled_bytes() + c.arena_.spilled_bytes();
  return n;
}

std::vector<int64_t> sequential_rownumbers(size_t n) {
  std::vector<int64_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int64_t>(i);
  return v;
}

}  // namespace quarrow::table
