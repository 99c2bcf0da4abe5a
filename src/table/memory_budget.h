#pragma once
// MemoryBudget: the bytes that the cells and texts of result tables may hold
// in memory at once, shared by every table of a run and by every thread that
// builds or reads one (thread-safe). Column storage counts its blocks here:
// a block still being filled always counts; a finished block stays in memory
// while everything counted fits under the limit, and otherwise goes to the
// spill file, from which each reader of its column (column.h) reads it back
// into room of its own, not counted here.
//
// The spill file is made on the first spill, in the spill folder (the
// system's temporary folder unless one is given), and lives until the budget
// ends; the system deletes it when the process ends, however it ends. Its
// space is reused as spilled blocks are freed.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "base/mutex.h"
#include "base/spill_file.h"
#include "base/thread_annotations.h"

namespace quarrow::table {

// Where a spilled block lies in the spill file.
struct SpillExtent {
  uint64_t offset = 0;
  uint64_t room = 0;  // bytes set aside there, at least the block's
};

class MemoryBudget {
 public:
  static constexpr size_t kMegabyte = size_t{1} << 20;
  // 256 MB: the cells of a large download's biggest tables stay in memory, so
  // the ordinary run never spills, and with the driver, the fetch buffers and
  // the writers a run stays within about 512 MB, which a 32-bit process and
  // the smallest office PC both have to spare.
  static constexpr size_t kDefaultBytes = 256 * kMegabyte;

  // `spill_folder` empty: the system's temporary folder.
  explicit MemoryBudget(uint64_t limit_bytes = kDefaultBytes, std::filesystem::path spill_folder = {});
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // REQUIRES: nothing is counted yet (set once at start-up).
  void set_limit(uint64_t bytes) { limit_ = bytes; }
  uint64_t limit() const { return limit_; }

  // Counts `bytes` more (negative: fewer) as held in memory.
  void count(int64_t bytes) { held_.fetch_add(static_cast<size_t>(bytes), std::memory_order_relaxed); }
  // Whether all that is counted fits under the limit.
  bool fits() const { return held_.load(std::memory_order_relaxed) <= limit_; }
  size_t held() const { return held_.load(std::memory_order_relaxed); }
  // The most bytes ever written to the spill file and not freed yet, at once.
  size_t spilled_peak() const;

  // Writes `bytes` bytes to the spill file and returns where; throws
  // quarrow::Failure, with the reason, when the file cannot be made or written.
  SpillExtent spill(const void* data, size_t bytes);
  // Writes `bytes` bytes over a block spilled at `extent`, as spill does.
  void rewrite(const SpillExtent& extent, const void* data, size_t bytes);
  // Reads back `bytes` bytes of a block spilled at `extent`; throws quarrow::Failure.
  void read(const SpillExtent& extent, void* data, size_t bytes) const;
  // The extent's place may be used again.
  void free(const SpillExtent& extent) noexcept;

 private:
  base::SpillFile& file();

  uint64_t limit_;
  std::filesystem::path spill_folder_;
  std::atomic<size_t> held_{0};
  std::once_flag opened_;
  std::optional<base::SpillFile> file_;  // set once, within opened_

  mutable base::Mutex mutex_;
  uint64_t end_ GUARDED_BY(mutex_) = 0;  // of the file's places
  uint64_t in_use_ GUARDED_BY(mutex_) = 0;
  uint64_t in_use_peak_ GUARDED_BY(mutex_) = 0;
  std::map<uint64_t, std::vector<uint64_t>> free_ GUARDED_BY(mutex_);  // free places by their size
};

}  // namespace quarrow::table
