/*
 * Keeps a column's words and texts in blocks that are filled, finished and, when the budget is
 * exceeded, written to the spill file and emptied. Appending touches the last block alone:
 * begin_block or add finishes it before opening the next, and seal finishes the final one. A
 * spilled block is known by its empty buffer, which sends a read through load, and loaded_
 * remembers which block holds such a copy. A block's counted must equal what the budget was told
 * about it, since release subtracts exactly that.
 */
#include "table/column_storage.h"

#include <algorithm>
#include <utility>

namespace quarrow::table::detail {
namespace {

constexpr size_t kArenaBlock = size_t{1} << 20;

// Gives what a store's blocks hold back to their budget (memory counted,
// spill room) and empties the list.
template <typename Blocks>
void give_back(MemoryBudget* budget, Blocks& blocks) noexcept {
  if (budget != nullptr) {
    for (const auto& b : blocks) {
      budget->count(-b.counted);
      if (b.spilled) budget->free(b.extent);
    }
  }
  blocks.clear();
}

}  // namespace

// ---- WordBlocks ----

WordBlocks::WordBlocks(WordBlocks&& other) noexcept
    : budget_(other.budget_),
      blocks_(std::move(other.blocks_)),
      loaded_(std::exchange(other.loaded_, kNone)),
      size_(std::exchange(other.size_, 0)) {
  other.blocks_.clear();
}

WordBlocks& WordBlocks::operator=(WordBlocks&& other) noexcept {
  if (this != &other) {
    // Gives back this store's counts and spill places while budget_ still names the budget they
    // came from.
    release();
    budget_ = other.budget_;
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
    loaded_ = std::exchange(other.loaded_, kNone);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

WordBlocks::~WordBlocks() { release(); }

void WordBlocks::release() noexcept {
  give_back(budget_, blocks_);
  loaded_ = kNone;
  size_ = 0;
}

void WordBlocks::reserve(size_t words) {
  if (blocks_.empty()) begin_block();
  // Only a first block grows as needed, so only it gains from the hint; later ones are made at
  // full size. The hint is capped at one block: 100000 words reserve 32768.
  if (blocks_.size() == 1) {
    Block& b = blocks_.front();
    b.words.reserve(std::min(words, kBlockWords));
    if (budget_ != nullptr) {
      const auto bytes = static_cast<int64_t>(b.words.capacity() * sizeof(uint64_t));
      budget_->count(bytes - b.counted);
      b.counted = bytes;
    }
  }
}

// The full last block is finished; the next is made whole at once and
// counted while it fills.
void WordBlocks::begin_block() {
  if (!blocks_.empty()) finish(blocks_.back());
  Block& b = blocks_.emplace_back();
  if (blocks_.size() > 1) {
    b.words.swap(spare_);  // the room of a spilled block, already in memory
    b.words.reserve(kBlockWords);
    if (budget_ != nullptr) {
      b.counted = static_cast<int64_t>(kBlockWords * sizeof(uint64_t));
      budget_->count(b.counted);
    }
  }
}

void WordBlocks::finish(Block& b) {
  // The length is kept apart from the buffer because a spill empties the buffer, and load and
  // update need it to read the block back.
  b.count = b.words.size();
  if (budget_ == nullptr || b.spilled) return;
  const auto bytes = static_cast<int64_t>(b.words.capacity() * sizeof(uint64_t));
  // Corrects the count to the true capacity first, so that fits judges a total that includes this
  // block.
  budget_->count(bytes - b.counted);
  b.counted = bytes;
  if (budget_->fits()) return;
  // If this throws, the block is still whole, in memory and counted.
  b.extent = budget_->spill(b.words.data(), b.count * sizeof(uint64_t));
  b.spilled = true;
  // The block's buffer becomes the spare and the old spare lands in b.words. The swap with a
  // temporary then frees that one and leaves b.words empty, the sign of a spilled block.
  spare_.swap(b.words);
  spare_.clear();
  std::vector<uint64_t>().swap(b.words);
  budget_->count(-b.counted);
  b.counted = 0;
}

void WordBlocks::seal() {
  if (!blocks_.empty()) finish(blocks_.back());
  std::vector<uint64_t>().swap(spare_);
}

const std::vector<uint64_t>& WordBlocks::load(size_t block) const {
  Block& b = blocks_[block];
  std::vector<uint64_t> words;
  if (loaded_ != kNone) words.swap(blocks_[loaded_].words);  // its room, for this one
  // Unset before the read: if that throws, both blocks are merely empty and a later access loads
  // them again. The earlier block needs no writing back, as update keeps the file's copy current.
  loaded_ = kNone;
  words.resize(b.count);
  budget_->read(b.extent, words.data(), b.count * sizeof(uint64_t));
  b.words = std::move(words);
  loaded_ = block;
  return b.words;
}

void WordBlocks::append(const WordBlocks& other, uint64_t add) {
  for (size_t block = 0; block < other.blocks_.size(); ++block) {
    const Block& ob = other.blocks_[block];
    const std::vector<uint64_t>& from = ob.words.empty() && ob.spilled ? other.load(block) : ob.words;
    for (size_t at = 0; at < from.size();) {
      if (blocks_.empty() || blocks_.back().words.size() == kBlockWords) begin_block();
      std::vector<uint64_t>& to = blocks_.back().words;
      // Every block but the last must be full, because indexing divides by kBlockWords. With 30000
      // words in the last block and 32768 coming, 2768 fill it and 30000 go to a new one.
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

size_t WordBlocks::resident_bytes() const {
  size_t n = blocks_.capacity() * sizeof(Block);
  for (const auto& b : blocks_) n += b.words.capacity() * sizeof(uint64_t);
  return n;
}

// ---- TextArena ----

TextArena::TextArena(TextArena&& other) noexcept
    : budget_(other.budget_), blocks_(std::move(other.blocks_)), loaded_(std::exchange(other.loaded_, kNone)) {
  other.blocks_.clear();
}

TextArena& TextArena::operator=(TextArena&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = other.budget_;
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
    loaded_ = std::exchange(other.loaded_, kNone);
  }
  return *this;
}

TextArena::~TextArena() { release(); }

void TextArena::release() noexcept {
  give_back(budget_, blocks_);
  loaded_ = kNone;
}

uint64_t TextArena::add(std::string_view bytes) {
  const uint32_t len = static_cast<uint32_t>(bytes.size());
  const size_t need = sizeof len + bytes.size();
  // A text is never split. With 1048570 bytes in the block, a text of 10 needs 14 with its length,
  // which would pass 1048576, so a new block begins.
  if (blocks_.empty() || (!blocks_.back().bytes.empty() && blocks_.back().bytes.size() + need > kArenaBlock)) {
    if (!blocks_.empty()) finish(blocks_.back());
    Block& b = blocks_.emplace_back();
    if (blocks_.size() > 1) {
      if (spare_.capacity() >= need) b.bytes.swap(spare_);  // the room of a spilled block, already in memory
      b.bytes.reserve(std::max(kArenaBlock, need));
      if (budget_ != nullptr) {
        b.counted = static_cast<int64_t>(b.bytes.capacity());
        budget_->count(b.counted);
      }
    }
  }
  std::string& block = blocks_.back().bytes;
  // Taken before the append, so the offset is that of the length prefix. Block 2 at offset 100
  // gives 2 * 2^40 + 100.
  const uint64_t ref = (static_cast<uint64_t>(blocks_.size() - 1) << kOffsetBits) | block.size();
  // Written even for an empty text, so a block that holds a text is not empty in memory and get
  // can take emptiness to mean spilled.
  block.append(reinterpret_cast<const char*>(&len), sizeof len);
  block.append(bytes);
  return ref;
}

void TextArena::finish(Block& b) {
  b.count = b.bytes.size();
  if (budget_ == nullptr || b.spilled) return;
  const auto bytes = static_cast<int64_t>(b.bytes.capacity());
  budget_->count(bytes - b.counted);
  b.counted = bytes;
  if (budget_->fits()) return;
  b.extent = budget_->spill(b.bytes.data(), b.count);
  b.spilled = true;
  spare_.swap(b.bytes);
  spare_.clear();
  std::string().swap(b.bytes);
  budget_->count(-b.counted);
  b.counted = 0;
}

void TextArena::seal() {
  if (!blocks_.empty()) finish(blocks_.back());
  std::string().swap(spare_);
}

void TextArena::evict() const {
  if (loaded_ == kNone) return;
  std::string().swap(blocks_[loaded_].bytes);
  loaded_ = kNone;
}

const std::string& TextArena::load(size_t block) const {
  Block& b = blocks_[block];
  std::string bytes;
  if (loaded_ != kNone) bytes.swap(blocks_[loaded_].bytes);  // its room, for this one
  loaded_ = kNone;
  bytes.resize(b.count);
  budget_->read(b.extent, bytes.data(), b.count);
  b.bytes = std::move(bytes);
  loaded_ = block;
  return b.bytes;
}

uint64_t TextArena::take_blocks(TextArena&& other) {
  // loaded_ is an index into the other arena's list; a copy moved along with its block would stay
  // in memory with no store tracking it.
  other.evict();
  if (budget_ == nullptr) budget_ = other.budget_;
  // Must be taken before the blocks are moved. With 3 blocks here the shift is 3 * 2^40, so a
  // reference into block 2 of the other arena becomes one into block 5, its offset unchanged.
  const uint64_t shift = static_cast<uint64_t>(blocks_.size()) << kOffsetBits;
  for (Block& b : other.blocks_) blocks_.push_back(std::move(b));
  // The counts and extents now belong to this arena; left in the list, they would be given back
  // twice.
  other.blocks_.clear();
  return shift;
}

size_t TextArena::resident_bytes() const {
  size_t n = blocks_.capacity() * sizeof(Block);
  for (const auto& b : blocks_) n += b.bytes.capacity();
  return n;
}

}  // namespace quarrow::table::detail
