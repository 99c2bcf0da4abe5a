#include "table/memory_budget.h"

#include <bit>
#include <utility>

namespace quarrow::table {
namespace {

// Places are set aside in powers of two from 64 KiB, so that the freed place
// of a block is found again for the next of about its size.
uint64_t room_for(size_t bytes) { return std::bit_ceil(std::max<uint64_t>(bytes, uint64_t{1} << 16)); }

}  // namespace

MemoryBudget::MemoryBudget(uint64_t limit_bytes, std::filesystem::path spill_folder)
    : limit_(limit_bytes), spill_folder_(std::move(spill_folder)) {}

base::SpillFile& MemoryBudget::file() {
  // A failure leaves the flag unset: the next spill tries again.
  std::call_once(opened_, [&] {
    file_.emplace(spill_folder_.empty() ? base::temporary_folder() : spill_folder_);
  });
  return *file_;
}

SpillExtent MemoryBudget::spill(const void* data, size_t bytes) {
  base::SpillFile& f = file();
  SpillExtent extent{0, room_for(bytes)};
  {
    base::MutexLock lock(mutex_);
    auto places = free_.find(extent.room);
    if (places != free_.end() && !places->second.empty()) {
      extent.offset = places->second.back();
      places->second.pop_back();
    } else {
      extent.offset = end_;
      end_ += extent.room;
    }
    in_use_ += extent.room;
    in_use_peak_ = std::max(in_use_peak_, in_use_);
  }
  try {
    f.write_at(extent.offset, data, bytes);
  } catch (...) {
    free(extent);
    throw;
  }
  return extent;
}

void MemoryBudget::rewrite(const SpillExtent& extent, const void* data, size_t bytes) {
  file_->write_at(extent.offset, data, bytes);
}

// The file was made before any block was spilled to it, and the block's
// column was handed to this thread after that.
void MemoryBudget::read(const SpillExtent& extent, void* data, size_t bytes) const {
  file_->read_at(extent.offset, data, bytes);
}

void MemoryBudget::free(const SpillExtent& extent) noexcept {
  base::MutexLock lock(mutex_);
  in_use_ -= extent.room;
  try {
    free_[extent.room].push_back(extent.offset);
  } catch (...) {
    // Without room to note it the place is not used again; nothing is lost.
  }
}

size_t MemoryBudget::spilled_peak() const {
  base::MutexLock lock(mutex_);
  return static_cast<size_t>(in_use_peak_);
}

}  // namespace quarrow::table
