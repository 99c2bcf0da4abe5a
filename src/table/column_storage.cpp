/*
 * Keeps a column's words and texts in lists of blocks and moves finished blocks to the spill file
 * when the budget has no room for them. WordBlocks and TextArena fill the last block and call
 * begin() for the next, which first finishes the previous one; seal() finishes the last. Each
 * block remembers the bytes it has counted and its spill extent, so that release() can return
 * exactly that to the budget.
 */
#include "table/column_storage.h"

#include <algorithm>
#include <utility>

namespace quarrow::table::detail {
namespace {

constexpr size_t kArenaBlock = size_t{1} << 20;

}  // namespace

// ---- SpillBlocks ----

template <typename Buffer>
SpillBlocks<Buffer>::SpillBlocks(SpillBlocks&& other) noexcept
    : budget_(other.budget_), blocks_(std::move(other.blocks_)), spare_(std::move(other.spare_)) {
  // Leaves the source without blocks, so its destructor does not give the same memory and extents
  // back a second time.
  other.blocks_.clear();
}

template <typename Buffer>
SpillBlocks<Buffer>& SpillBlocks<Buffer>::operator=(SpillBlocks&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = other.budget_;
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
    spare_ = std::move(other.spare_);
  }
  return *this;
}

// Gives what the blocks hold back to their budget (memory counted, spill
// room) and empties the list.
template <typename Buffer>
void SpillBlocks<Buffer>::release() noexcept {
  if (budget_ != nullptr) {
    for (const Block& b : blocks_) {
      budget_->count(-b.counted);
      if (b.spilled) budget_->free(b.extent);
    }
  }
  blocks_.clear();
}

// Counts capacity, not size, and only the change since the last call: a block counted at 800 bytes
// that now has room for 1600 adds 800, and a repeated call adds 0.
template <typename Buffer>
void SpillBlocks<Buffer>::count_room(Block& b) {
  if (budget_ == nullptr) return;
  const auto bytes = static_cast<int64_t>(b.data.capacity() * sizeof(Unit));
  budget_->count(bytes - b.counted);
  b.counted = bytes;
}

template <typename Buffer>
typename SpillBlocks<Buffer>::Block& SpillBlocks<Buffer>::begin(size_t units) {
  // The first block ignores `units`, so a short column does not take a full block's room.
  if (blocks_.empty()) return blocks_.emplace_back();
  finish(blocks_.back());
  Block& b = blocks_.emplace_back();
  if (spare_.capacity() >= units) b.data.swap(spare_);  // already in memory
  b.data.reserve(units);
  count_room(b);
  return b;
}

template <typename Buffer>
void SpillBlocks<Buffer>::finish(Block& b) {
  b.count = b.data.size();
  if (budget_ == nullptr || b.spilled) return;
  // The block may have grown since it was last counted, so this must precede the fits() test.
  count_room(b);
  if (budget_->fits()) return;
  // Spilling comes before the block is changed: if it throws, the data is still in memory, still
  // counted, and no extent is marked for freeing.
  b.extent = budget_->spill(b.data.data(), b.count * sizeof(Unit));
  b.spilled = true;
  // The emptied room is kept for the next begin(), which counts it again; any older spare is
  // freed.
  spare_.swap(b.data);
  spare_.clear();
  Buffer().swap(b.data);
  budget_->count(-b.counted);
  b.counted = 0;
}

template <typename Buffer>
void SpillBlocks<Buffer>::seal() {
  if (!blocks_.empty()) finish(blocks_.back());
  Buffer().swap(spare_);
}

template <typename Buffer>
void SpillBlocks<Buffer>::load(const Block& b, Buffer& into) const {
  into.resize(b.count);
  budget_->read(b.extent, into.data(), b.count * sizeof(Unit));
}

template <typename Buffer>
void SpillBlocks<Buffer>::take(SpillBlocks&& other) {
  if (budget_ == nullptr) budget_ = other.budget_;
  // The counted bytes and extents travel with the blocks, so the budget's totals stay as they are.
  for (Block& b : other.blocks_) blocks_.push_back(std::move(b));
  other.blocks_.clear();
}

template <typename Buffer>
size_t SpillBlocks<Buffer>::resident_bytes() const {
  size_t n = blocks_.capacity() * sizeof(Block);
  for (const Block& b : blocks_) n += b.data.capacity() * sizeof(Unit);
  return n;
}

template <typename Buffer>
size_t SpillBlocks<Buffer>::spilled_bytes() const {
  size_t n = 0;
  for (const Block& b : blocks_) n += b.spilled ? b.count * sizeof(Unit) : 0;
  return n;
}

// The member templates are defined in this source file, so any other Buffer type needs its own
// instantiation here.
template class SpillBlocks<std::vector<uint64_t>>;
template class SpillBlocks<std::string>;

// ---- WordBlocks ----

void WordBlocks::reserve(size_t words) {
  if (blocks_.empty()) blocks_.begin(0);
  if (blocks_.size() == 1) {
    auto& b = blocks_.back();
    // Capped at one block, as later blocks get their full room in begin(): a request for 100000
    // words reserves 32768.
    b.data.reserve(std::min(words, kBlockWords));
    blocks_.count_room(b);
  }
}

void WordBlocks::append(const WordBlocks& other, uint64_t add) {
  BlockPin<std::vector<uint64_t>> pin;
  for (size_t block = 0; block < other.blocks_.size(); ++block) {
    const uint64_t* from = pin.pin(other.blocks_, block);
    const auto& ob = other.blocks_[block];
    // A block not yet finished has no count, and a spilled one has no data, so each case reads the
    // other field.
    const size_t count = ob.spilled ? ob.count : ob.data.size();
    for (size_t at = 0; at < count;) {
      if (blocks_.empty() || blocks_.back().data.size() == kBlockWords) blocks_.begin(kBlockWords);
      std::vector<uint64_t>& to = blocks_.back().data;
      // Fills the last block before starting another: with 32000 words in it, 1000 new ones split
      // into 768 and 232.
      const size_t n = std::min(count - at, kBlockWords - to.size());
      const size_t start = to.size();
      to.insert(to.end(), from + at, from + at + n);
      if (add != 0)
        for (size_t i = start; i < to.size(); ++i) to[i] += add;
      at += n;
      size_ += n;
    }
  }
}

// ---- TextArena ----

uint64_t TextArena::add(std::string_view bytes) {
  const uint32_t len = static_cast<uint32_t>(bytes.size());
  const size_t need = sizeof len + bytes.size();
  // A text is never split: with 1048570 bytes used, a 3-byte text needs 7 with its length prefix,
  // passes 1048576 and starts a new block.
  if (blocks_.empty() || (!blocks_.back().data.empty() && blocks_.back().data.size() + need > kArenaBlock))
    blocks_.begin(std::max(kArenaBlock, need));
  std::string& block = blocks_.back().data;
  // Taken before the appends, while block.size() is still the offset of the length prefix. Block 2
  // at offset 100 gives (2 << 40) + 100.
  const uint64_t ref = (static_cast<uint64_t>(blocks_.size() - 1) << kOffsetBits) | block.size();
  block.append(reinterpret_cast<const char*>(&len), sizeof len);
  block.append(bytes);
  return ref;
}

uint64_t TextArena::take_blocks(TextArena&& other) {
  // Must be computed before the blocks are taken. With 3 blocks here, block 0 of `other` becomes
  // block 3, and offsets stay unchanged.
  const uint64_t shift = static_cast<uint64_t>(blocks_.size()) << kOffsetBits;
  blocks_.take(std::move(other.blocks_));
  return shift;
}

}  // namespace quarrow::table::detail
