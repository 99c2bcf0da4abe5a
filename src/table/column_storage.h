#pragma once
// The storage of one column's cells: 8-byte words and texts in blocks, each
// block counted under a MemoryBudget (none: plain memory, not counted). A
// block is finished when the next one begins or when the column is sealed;
// a finished block that does not fit under the budget goes to its spill
// file.
//
// A store is only read through a cursor (WordBlocks::Cursor,
// TextArena::Cursor), which owns the spilled block it has read back: a
// store's const members never change it, so any number of cursors, on any
// threads, may read one sealed store at once.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "table/memory_budget.h"

namespace quarrow::table::detail {

// The blocks of one store, `Buffer` being std::vector<uint64_t> (words) or
// std::string (text bytes): how a block is counted under the budget, spilled
// when it is finished and does not fit, read back and given back, for both.
template <typename Buffer>
class SpillBlocks {
 public:
  using Unit = typename Buffer::value_type;
  struct Block {
    Buffer data;          // empty while spilled
    size_t count = 0;     // units, once finished
    int64_t counted = 0;  // bytes counted under the budget
    bool spilled = false;
    SpillExtent extent;
  };

  SpillBlocks() = default;
  explicit SpillBlocks(MemoryBudget* budget) : budget_(budget) {}
  SpillBlocks(SpillBlocks&& other) noexcept;
  SpillBlocks& operator=(SpillBlocks&& other) noexcept;
  ~SpillBlocks() { release(); }

  MemoryBudget* budget() const { return budget_; }
  bool empty() const { return blocks_.empty(); }
  size_t size() const { return blocks_.size(); }
  const Block& operator[](size_t b) const { return blocks_[b]; }
  Block& back() { return blocks_.back(); }

  // Finishes the last block and begins another. The first one grows as it
  // fills and is counted when finished (or by count_room); a later one is
  // made with room for `units` at once, the room of the block spilled last
  // reused, and counted at once.
  Block& begin(size_t units);
  // Counts the room the block holds now.
  void count_room(Block& b);
  // Finishes the last block: nothing is added after this.
  void seal();
  // The units of a finished block into `into`; REQUIRES: it is spilled.
  void load(const Block& b, Buffer& into) const;
  // Each unit of every block in turn, changed in place by `change(units, count)`.
  template <typename Change>
  void update(const Change& change);
  // Moves the blocks of `other` to the end of these. REQUIRES: both sealed,
  // or these empty, and counted under the same budget.
  void take(SpillBlocks&& other);
  // The bytes held in memory (spilled blocks aside), and in the spill file.
  size_t resident_bytes() const;
  size_t spilled_bytes() const;

 private:
  void finish(Block& b);
  void release() noexcept;

  MemoryBudget* budget_ = nullptr;
  std::vector<Block> blocks_;
  Buffer spare_;  // the room of the block spilled last, for the next one
};

// A block of a store held for reading: the block in place, or read back from
// the spill file into the pin's own room. Valid until the next pin or the
// pin's end.
template <typename Buffer>
class BlockPin {
 public:
  using Unit = typename Buffer::value_type;
  const Unit* pin(const SpillBlocks<Buffer>& blocks, size_t b) {
    const auto& block = blocks[b];
    if (!block.spilled) return block.data.data();
    blocks.load(block, loaded_);
    return loaded_.data();
  }

 private:
  Buffer loaded_;
};

// 8-byte words in blocks of fixed size, so that a growing column never moves
// what it already holds: no copy on growth, and no freed half-size buffers
// left behind in the heap. Indexing stays O(1).
class WordBlocks {
 public:
  static constexpr size_t kBlockWords = size_t{1} << 15;  // 256 KiB

  // Reads words by index, fastest in order; owns the block it holds.
  // REQUIRES: the store outlives it and is not changed meanwhile.
  class Cursor {
   public:
    explicit Cursor(const WordBlocks& words) : words_(&words) {}
    Cursor(Cursor&& other) noexcept : words_(other.words_) {}  // holds no block yet
    Cursor& operator=(Cursor&&) = delete;
    uint64_t operator[](size_t i) {
      const size_t b = i / kBlockWords;
      if (b != block_) [[unlikely]] {
        data_ = pin_.pin(words_->blocks_, b);
        block_ = b;
      }
      return data_[i % kBlockWords];
    }

   private:
    const WordBlocks* words_;
    BlockPin<std::vector<uint64_t>> pin_;
    size_t block_ = kNone;
    const uint64_t* data_ = nullptr;
  };

  WordBlocks() = default;
  explicit WordBlocks(MemoryBudget* budget) : blocks_(budget) {}
  WordBlocks(WordBlocks&& other) noexcept : blocks_(std::move(other.blocks_)), size_(std::exchange(other.size_, 0)) {}
  WordBlocks& operator=(WordBlocks&& other) noexcept {
    blocks_ = std::move(other.blocks_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  size_t size() const { return size_; }
  // REQUIRES: not sealed.
  void push_back(uint64_t v) {
    if (blocks_.empty() || blocks_.back().data.size() == kBlockWords) [[unlikely]]
      blocks_.begin(kBlockWords);
    blocks_.back().data.push_back(v);
    ++size_;
  }
  void reserve(size_t words);
  // Appends every word of `other`, each plus `add`. REQUIRES: not sealed.
  void append(const WordBlocks& other, uint64_t add);
  // Each word in turn, by index, given to `change` to be changed in place.
  template <typename Change>
  void update(const Change& change);
  // Finishes the last block: nothing is appended after this.
  void seal() { blocks_.seal(); }
  MemoryBudget* budget() const { return blocks_.budget(); }
  size_t resident_bytes() const { return blocks_.resident_bytes(); }
  size_t spilled_bytes() const { return blocks_.spilled_bytes(); }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  SpillBlocks<std::vector<uint64_t>> blocks_;
  size_t size_ = 0;
};

// Texts and byte strings of one column, each kept whole inside one block of
// about 1 MiB (or of its own size when longer). A text's reference holds its
// block in the top 24 bits and its offset in the low 40.
class TextArena {
 public:
  static constexpr unsigned kOffsetBits = 40;
  static constexpr uint64_t kOffsetMask = (uint64_t{1} << kOffsetBits) - 1;

  // Reads texts by reference; owns the block it holds. A text stays valid
  // until the cursor reads a text of another block, or ends. REQUIRES: the
  // arena outlives it and is not changed meanwhile.
  class Cursor {
   public:
    explicit Cursor(const TextArena& arena) : arena_(&arena) {}
    Cursor(Cursor&& other) noexcept : arena_(other.arena_) {}  // holds no block yet
    Cursor& operator=(Cursor&&) = delete;
    std::string_view get(uint64_t ref) {
      const size_t b = ref >> kOffsetBits;
      if (b != block_) [[unlikely]] {
        data_ = pin_.pin(arena_->blocks_, b);
        block_ = b;
      }
      const char* p = data_ + (ref & kOffsetMask);
      uint32_t len;
      std::memcpy(&len, p, sizeof len);
      return std::string_view(p + sizeof len, len);
    }

   private:
    const TextArena* arena_;
    BlockPin<std::string> pin_;
    size_t block_ = static_cast<size_t>(-1);
    const char* data_ = nullptr;
  };

  TextArena() = default;
  explicit TextArena(MemoryBudget* budget) : blocks_(budget) {}

  // REQUIRES: not sealed.
  uint64_t add(std::string_view bytes);
  // Moves the blocks of `other` to the end of these; returns what to add to
  // a reference into `other` to make it one into this arena. REQUIRES: both
  // sealed, or this one empty, and counted under the same budget.
  uint64_t take_blocks(TextArena&& other);
  // Finishes the last block: nothing is added after this.
  void seal() { blocks_.seal(); }
  size_t resident_bytes() const { return blocks_.resident_bytes(); }
  size_t spilled_bytes() const { return blocks_.spilled_bytes(); }

 private:
  SpillBlocks<std::string> blocks_;
};

template <typename Buffer>
template <typename Change>
void SpillBlocks<Buffer>::update(const Change& change) {
  Buffer loaded;
  for (Block& block : blocks_) {
    if (!block.spilled) {
      change(block.data.data(), block.data.size());
      continue;
    }
    load(block, loaded);
    change(loaded.data(), block.count);
    budget_->rewrite(block.extent, loaded.data(), block.count * sizeof(Unit));
  }
}

template <typename Change>
void WordBlocks::update(const Change& change) {
  size_t index = 0;
  blocks_.update([&](uint64_t* words, size_t count) {
    for (size_t i = 0; i < count; ++i) change(index++, words[i]);
  });
}

}  // namespace quarrow::table::detail
