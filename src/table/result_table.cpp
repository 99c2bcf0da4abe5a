#include "table/result_table.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/failure.h"

namespace quarrow::table {
namespace {

constexpr int64_t kNanosPerDay = 86'400'000'000'000LL;

constexpr uint32_t bit(CellType t) { return 1u << static_cast<unsigned>(t); }

void set_valid(std::vector<uint64_t>& bits, size_t row) { bits[row / 64] |= uint64_t{1} << (row % 64); }

}  // namespace

// Days from civil, after the well-known era-based algorithm for the
// proleptic Gregorian calendar.
Date date_from_civil(const CivilDate& d) {
  const int y = d.year - (d.month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned mp = static_cast<unsigned>(d.month > 2 ? d.month - 3 : d.month + 9);
  const unsigned doy = (153 * mp + 2) / 5 + static_cast<unsigned>(d.day) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return Date{static_cast<int32_t>(era * 146097 + static_cast<int>(doe) - 719468)};
}

CivilDate civil_from_date(Date date) {
  const int z = date.days + 719468;
  const int era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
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

Date date_of(DateTime dt) {
  int64_t days = dt.nanos / kNanosPerDay;
  if (dt.nanos % kNanosPerDay < 0) --days;
  return Date{static_cast<int32_t>(days)};
}

TimeOfDay time_of(DateTime dt) {
  int64_t rest = dt.nanos % kNanosPerDay;
  if (rest < 0) rest += kNanosPerDay;
  return TimeOfDay{rest};
}

// ---- Storage ----

namespace detail {

void WordBlocks::reserve(size_t words) {
  if (blocks_.empty()) blocks_.emplace_back();
  if (blocks_.size() == 1) blocks_.front().reserve(std::min(words, kBlockWords));
}

void WordBlocks::append(const WordBlocks& other, uint64_t add) {
  for (const std::vector<uint64_t>& from : other.blocks_) {
    for (size_t at = 0; at < from.size();) {
      if (blocks_.empty() || blocks_.back().size() == kBlockWords) {
        blocks_.emplace_back();
        blocks_.back().reserve(kBlockWords);
      }
      std::vector<uint64_t>& to = blocks_.back();
      const size_t n = std::min(from.size() - at, kBlockWords - to.size());
      const size_t start = to.size();
      to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(at),
                from.begin() + static_cast<std::ptrdiff_t>(at + n));
      if (add != 0)
        for (size_t i = start; i < to.size(); ++i) to[i] += add;
      at += n;
      size_ += n;
    }
  }
}

size_t WordBlocks::capacity_bytes() const {
  size_t n = blocks_.capacity() * sizeof(std::vector<uint64_t>);
  for (const auto& b : blocks_) n += b.capacity() * sizeof(uint64_t);
  return n;
}

namespace {
constexpr size_t kArenaBlock = size_t{1} << 20;
}  // namespace

uint64_t TextArena::add(std::string_view bytes) {
  const uint32_t len = static_cast<uint32_t>(bytes.size());
  const size_t need = sizeof len + bytes.size();
  if (blocks_.empty() || (!blocks_.back().empty() && blocks_.back().size() + need > kArenaBlock)) {
    blocks_.emplace_back();
    if (blocks_.size() > 1) blocks_.back().reserve(std::max(kArenaBlock, need));
  }
  std::string& block = blocks_.back();
  const uint64_t ref = (static_cast<uint64_t>(blocks_.size() - 1) << kOffsetBits) | block.size();
  block.append(reinterpret_cast<const char*>(&len), sizeof len);
  block.append(bytes);
  return ref;
}

uint64_t TextArena::take_blocks(TextArena&& other) {
  const uint64_t shift = static_cast<uint64_t>(blocks_.size()) << kOffsetBits;
  for (std::string& b : other.blocks_) blocks_.push_back(std::move(b));
  other.blocks_.clear();
  return shift;
}

size_t TextArena::capacity_bytes() const {
  size_t n = blocks_.capacity() * sizeof(std::string);
  for (const auto& b : blocks_) n += b.capacity();
  return n;
}

}  // namespace detail

// ---- Column ----

namespace {
bool present(const std::vector<uint64_t>& validity, size_t row) {
  return validity.empty() || (validity[row / 64] >> (row % 64) & 1) != 0;
}
bool is_text_type(CellType t) { return t == CellType::text || t == CellType::bytes; }
}  // namespace

bool Column::holds_only(CellType type) const {
  if (kind_ != ColumnKind::general) return false;
  return seen_ == bit(type);
}

// ---- ColumnBuilder ----

ColumnBuilder::ColumnBuilder(std::string name) { col_.name_ = std::move(name); }

void ColumnBuilder::reserve(size_t rows) { col_.payload_.reserve(rows); }

// Missing cells are tracked in the validity bitmap, made on the first one;
// cell types are tracked per cell only once a second type appears.
void ColumnBuilder::push(CellType type, uint64_t payload) {
  Column& c = col_;
  const size_t row = c.payload_.size();
  c.payload_.push_back(payload);
  if (type == CellType::missing) {
    if (!has_missing_) {
      has_missing_ = true;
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
    for (size_t r = 0; r < row; ++r) c.tags_.push_back(present(c.validity_, r) ? c.uniform_ : CellType::missing);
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
  push(CellType::date, static_cast<uint64_t>(static_cast<int64_t>(d.days)));
}
void ColumnBuilder::append_time(TimeOfDay t) { push(CellType::time, static_cast<uint64_t>(t.nanos)); }
void ColumnBuilder::append_datetime(DateTime dt) { push(CellType::datetime, static_cast<uint64_t>(dt.nanos)); }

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
  Column col = std::move(col_);
  const uint32_t values = col.seen_;
  const uint32_t numbers = bit(CellType::integer) | bit(CellType::floating);

  ColumnKind kind = ColumnKind::general;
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
  if (kind == ColumnKind::general) return col;
  if (kind == ColumnKind::floating && (values & bit(CellType::integer)) != 0) {
    for (size_t i = 0; i < col.payload_.size(); ++i)
      if (col.type_at(i) == CellType::integer)
        col.payload_[i] = std::bit_cast<uint64_t>(static_cast<double>(static_cast<int64_t>(col.payload_[i])));
  }
  col.tags_ = {};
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

ResultTable ResultTable::keep_rows(const std::vector<size_t>& positions) const {
  std::vector<Column> cols;
  cols.reserve(columns_.size());
  for (const Column& src : columns_) {
    Column c;
    c.name_ = src.name_;
    c.kind_ = src.kind_;
    c.uniform_ = src.uniform_;
    c.payload_.reserve(positions.size());
    const bool general = src.kind_ == ColumnKind::general;
    const bool tagged = !src.tags_.empty();
    if (tagged) c.tags_.reserve(positions.size());
    if (!src.validity_.empty()) c.validity_.assign((positions.size() + 63) / 64, 0);
    for (size_t out = 0; out < positions.size(); ++out) {
      const size_t row = positions[out];
      const CellType t = general ? src.type_at(row) : CellType::missing;
      if (tagged) c.tags_.push_back(src.tags_[row]);
      if (!src.validity_.empty() && present(src.validity_, row)) set_valid(c.validity_, out);
      if (general && t != CellType::missing) c.seen_ |= bit(t);  // what the kept cells hold
      c.payload_.push_back(is_text_type(t) ? c.arena_.add(src.arena_.get(src.payload_[row])) : src.payload_[row]);
    }
    cols.push_back(std::move(c));
  }
  std::vector<int64_t> numbers;
  numbers.reserve(positions.size());
  for (size_t p : positions) numbers.push_back(rownumbers_[p]);
  return ResultTable(std::move(cols), std::move(numbers));
}

ResultTable ResultTable::concatenate(std::vector<ResultTable> parts) {
  if (parts.empty()) return {};
  if (parts.size() == 1) return std::move(parts.front());
  size_t rows = 0;
  for (const ResultTable& p : parts) {
    rows += p.row_count();
    bool same = p.columns_.size() == parts.front().columns_.size();
    for (size_t c = 0; same && c < p.columns_.size(); ++c) same = p.columns_[c].name_ == parts.front().columns_[c].name_;
    if (!same) throw Failure("the parts of a divided read have different columns");
  }
  std::vector<Column> columns;
  columns.reserve(parts.front().columns_.size());
  for (size_t c = 0; c < parts.front().columns_.size(); ++c) {
    const Column& first = parts.front().columns_[c];
    const bool alike = std::all_of(parts.begin(), parts.end(), [&](const ResultTable& p) {
      const Column& col = p.columns_[c];
      return col.kind_ == first.kind_ && col.tags_.empty() && col.uniform_ == first.uniform_;
    });
    if (alike) {
      // The same kind and cell type everywhere: the kind stays, the cells move over as they are.
      Column out;
      out.name_ = first.name_;
      out.kind_ = first.kind_;
      out.uniform_ = first.uniform_;
      const bool any_missing = std::any_of(parts.begin(), parts.end(), [&](const ResultTable& p) {
        return !p.columns_[c].validity_.empty();
      });
      if (any_missing) out.validity_.assign((rows + 63) / 64, 0);
      size_t at = 0;
      for (ResultTable& p : parts) {
        Column& from = p.columns_[c];
        // References into the texts of a part move with its blocks (a missing
        // cell's word is never read, so it may move too).
        const uint64_t shift = is_text_type(from.uniform_) ? out.arena_.take_blocks(std::move(from.arena_)) : 0;
        out.payload_.append(from.payload_, shift);
        if (any_missing)
          for (size_t r = 0; r < from.size(); ++r)
            if (from.present(r)) set_valid(out.validity_, at + r);
        at += from.size();
        out.seen_ |= from.seen_;
        from = Column{};
      }
      columns.push_back(std::move(out));
      continue;
    }
    ColumnBuilder builder(first.name_);
    builder.reserve(rows);
    for (ResultTable& p : parts) {
      const Column& from = p.columns_[c];
      for (size_t r = 0; r < from.size(); ++r) builder.append(from.at(r));
      p.columns_[c] = Column{};
    }
    columns.push_back(std::move(builder).finish());
  }
  std::vector<int64_t> numbers;
  numbers.reserve(rows);
  int64_t offset = 0;
  for (const ResultTable& p : parts) {
    for (int64_t n : p.rownumbers_) numbers.push_back(offset + n);
    offset += static_cast<int64_t>(p.row_count());
  }
  return ResultTable(std::move(columns), std::move(numbers));
}

size_t ResultTable::memory_bytes() const {
  size_t n = rownumbers_.capacity() * sizeof(int64_t);
  for (const auto& c : columns_)
    n += c.payload_.capacity_bytes() + c.validity_.capacity() * 8 + c.tags_.capacity() + c.arena_.capacity_bytes();
  return n;
}

std::vector<int64_t> sequential_rownumbers(size_t n) {
  std::vector<int64_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int64_t>(i);
  return v;
}

}  // namespace quarrow::table
