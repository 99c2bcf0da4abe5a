#pragma once
// The storage of one column's cells: 8-byte words and texts in blocks, each
// block counted under a MemoryBudget (none: plain memory, not counted). A
// block is finished when the next one begins or when the column is sealed;
// a finished block that does not fit under the budget goes to its spill
// file, and reading it brings it back, one spilled block per store at a time
// (the one read before it goes again). So a store is read by one thread at a
// time, even through its const members.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "table/memory_budget.h"

namespace quarrow::table::detail {

// 8-byte words in blocks of fixed size, so that a growing column never moves
// what it already holds: no copy on growth, and no freed half-size buffers
// left behind in the heap. Indexing stays O(1).
class WordBlocks {
 public:
  static constexpr size_t kBlockWords = size_t{1} << 15;  // 256 KiB

  WordBlocks() = default;
  explicit WordBlocks(MemoryBudget* budget) : budget_(budget) {}
  WordBlocks(WordBlocks&& other) noexcept;
  WordBlocks& operator=(WordBlocks&& other) noexcept;
  ~WordBlocks();

  uint64_t operator[](size_t i) const {
    const Block& b = blocks_[i / kBlockWords];
    if (b.words.empty()) [[unlikely]]
      return load(i / kBlockWords)[i % kBlockWords];
    return b.words[i % kBlockWords];
  }
  size_t size() const { return size_; }
  // REQUIRES: not sealed.
  void push_back(uint64_t v) {
    if (blocks_.empty() || blocks_.back().words.size() == kBlockWords) [[unlikely]]
      begin_block();
    blocks_.back().words.push_back(v);
    ++size_;
  }
  void reserve(size_t words);
  // Appends every word of `other`, each plus `add`. REQUIRES: not sealed.
  void append(const WordBlocks& other, uint64_t add);
  // Each word in turn, by index, given to `change` to be changed in place.
  template <typename Change>
  void update(const Change& change);
  // Finishes the last block: nothing is appended after this.
  void seal();
  MemoryBudget* budget() const { return budget_; }
  // The bytes held in memory (spilled blocks aside).
  size_t resident_bytes() const;

 private:
  struct Block {
    std::vector<uint64_t> words;  // empty while spilled and not read back
    size_t count = 0;             // words, once finished
    int64_t counted = 0;          // bytes counted under the budget
    bool spilled = false;
    SpillExtent extent;
  };
  void begin_block();
  void finish(Block& b);
  const std::vector<uint64_t>& load(size_t block) const;
  void release() noexcept;

  MemoryBudget* budget_ = nullptr;
  mutable std::vector<Block> blocks_;  // a spilled block's words are read back in place
  mutable size_t loaded_ = kNone;      // the spilled block read back
  size_t size_ = 0;
  std::vector<uint64_t> spare_;  // the room of the block spilled last, for the next one
  static constexpr size_t kNone = static_cast<size_t>(-1);
};

// Texts and byte strings of one column, each kept whole inside one block of
// about 1 MiB (or of its own size when longer). A text's reference holds its
// block in the top 24 bits and its offset in the low 40.
class TextArena {
 public:
  static constexpr unsigned kOffsetBits = 40;
  static constexpr uint64_t kOffsetMask = (uint64_t{1} << kOffsetBits) - 1;

  TextArena() = default;
  explicit TextArena(MemoryBudget* budget) : budget_(budget) {}
  TextArena(TextArena&& other) noexcept;
  TextArena& operator=(TextArena&& other) noexcept;
  ~TextArena();

  // REQUIRES: not sealed.
  uint64_t add(std::string_view bytes);
  // Moves the blocks of `other` to the end of these; returns what to add to
  // a reference into `other` to make it one into this arena. REQUIRES: both
  // sealed, or this one empty, and counted under the same budget.
  uint64_t take_blocks(TextArena&& other);
  // The text stays valid until another block of this arena is read back.
  std::string_view get(uint64_t ref) const {
    const Block& b = blocks_[ref >> kOffsetBits];
    const char* p = (b.bytes.empty() ? load(ref >> kOffsetBits) : b.bytes).data() + (ref & kOffsetMask);
    uint32_t len;
    std::memcpy(&len, p, sizeof len);
    return std::string_view(p + sizeof len, len);
  }
  // Finishes the last block: nothing is added after this.
  void seal();
  size_t resident_bytes() const;

 private:
  struct Block {
    std::string bytes;  // empty while spilled and not read back
    size_t count = 0;
    int64_t counted = 0;
    bool spilled = false;
    SpillExtent extent;
  };
  void finish(Block& b);
  const std::string& load(size_t block) const;
  void evict() const;
  void release() noexcept;

  MemoryBudget* budget_ = nullptr;
  mutable std::vector<Block> blocks_;
  mutable size_t loaded_ = kNone;
  std::string spare_;  // the room of the block spilled last, for the next one
  static constexpr size_t kNone = static_cast<size_t>(-1);
};

template <typename Change>
void WordBlocks::update(const Change& change) {
  size_t index = 0;
  for (size_t b = 0; b < blocks_.size(); ++b) {
    Block& block = blocks_[b];
    if (block.spilled) {
      std::vector<uint64_t> words(block.count);
      budget_->read(block.extent, words.data(), block.count * sizeof(uint64_t));
      for (uint64_t& w : words) change(index++, w);
      budget_->rewrite(block.extent, words.data(), block.count * sizeof(uint64_t));
      if (loaded_ == b) block.words = std::move(words);
    } else {
      for (uint64_t& w : block.words) change(index++, w);
    }
  }
}

}  // namespace quarrow::table::detail
