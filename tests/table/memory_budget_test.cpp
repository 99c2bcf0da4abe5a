// The memory budget: a table built under a budget too small for it reads
// back cell for cell as one held in memory, through every way a table is
// read, reduced and put together; what it counts returns to nothing; a spill
// that cannot be written fails with its reason and leaves no file; the spill
// file never has a name that could outlive the process.
#include "table/memory_budget.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "base/platform.h"
#include "base/spill_file.h"
#include "support/scratch_folder.h"
#include "table/column_builder.h"
#include "table/result_table.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quarrow::table {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchFolder;

// More rows than three word blocks, and texts over several text blocks.
constexpr size_t kRows = 3 * detail::WordBlocks::kBlockWords + 123;

// An instant of row n, spread over 0001-01-01 .. 9999-12-31 to the nanosecond.
DateTime stamp(int64_t n) {
  constexpr int64_t kFirstDay = -719'162, kDays = 3'652'059;  // 0001-01-01, days to 9999-12-31
  return DateTime(Date{static_cast<int32_t>(kFirstDay + n * 7'919 % kDays)},
                  TimeOfDay{n * 1'000'000'007 % kNanosPerDay});
}

// One column of every way a column is stored: each kind, missing cells,
// whole numbers that become floating values, mixed cell types, texts, bytes.
ResultTable sample(MemoryBudget* budget, size_t rows = kRows, size_t first = 0) {
  std::vector<ColumnBuilder> b;
  for (const char* name : {"int", "float", "bool", "stamp", "text", "mixed", "bytes"}) b.emplace_back(name, budget);
  for (size_t i = first; i < first + rows; ++i) {
    const auto n = static_cast<int64_t>(i);
    b[0].append_integer(n * 7 - 1000);
    if (i % 11 == 0) b[1].append_missing();
    else if (i % 2 == 0) b[1].append_integer(n);
    else b[1].append_floating(static_cast<double>(n) / 3);
    b[2].append_boolean(i % 3 == 0);
    if (i % 5 == 0) b[3].append_missing();
    // Instants all over years 1 to 9999, down to the nanosecond.
    else b[3].append_datetime(stamp(n));
    b[4].append_text("text of row " + std::to_string(i) + std::string(i % 40, 'x'));
    switch (i % 5) {
      case 0: b[5].append_integer(n); break;
      case 1: b[5].append_text("t" + std::to_string(i)); break;
      case 2: b[5].append_date(Date{static_cast<int32_t>(i % 20000)}); break;
      case 3: b[5].append_datetime(stamp(n + 1)); break;
      default: b[5].append_missing(); break;
    }
    b[6].append_bytes(std::string(1 + i % 7, static_cast<char>(i % 256)));
  }
  std::vector<Column> columns;
  for (ColumnBuilder& builder : b) columns.push_back(std::move(builder).finish());
  return ResultTable(std::move(columns), sequential_rownumbers(rows));
}

std::string cell_text(const Cell& c) {
  switch (c.type) {
    case CellType::missing: return "-";
    case CellType::integer: return "i" + std::to_string(c.integer);
    case CellType::floating: return "f" + std::to_string(c.floating);
    case CellType::boolean: return c.boolean ? "yes" : "no";
    case CellType::text: return "t" + std::string(c.text);
    case CellType::bytes: return "b" + std::string(c.text);
    case CellType::date: return "d" + std::to_string(c.date.days);
    case CellType::time: return "h" + std::to_string(c.time.nanos);
    case CellType::datetime: return "s" + std::to_string(c.datetime.date.days) + ":" + std::to_string(c.datetime.time.nanos);
  }
  return "?";
}

// Compares every cell, kind and row number, in the given order of rows.
void expect_same(const ResultTable& got, const ResultTable& want, const std::vector<size_t>& order) {
  ASSERT_EQ(got.row_count(), want.row_count());
  ASSERT_EQ(got.column_count(), want.column_count());
  EXPECT_EQ(got.rownumbers(), want.rownumbers());
  for (size_t c = 0; c < want.column_count(); ++c) {
    const Column& g = got.columns()[c];
    const Column& w = want.columns()[c];
    ASSERT_EQ(g.name(), w.name());
    ASSERT_EQ(g.kind(), w.kind()) << w.name();
    ColumnReader gs(g), ws(w);
    for (size_t r : order) {
      const std::string gt = cell_text(gs.at(r)), wt = cell_text(ws.at(r));
      if (gt != wt) {
        ADD_FAILURE() << w.name() << " row " << r << ": " << gt << " for " << wt;
        break;
      }
    }
  }
}

std::vector<size_t> in_order(size_t n) {
  std::vector<size_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

// Back and forth across blocks: every spilled block read back again and again.
std::vector<size_t> jumping(size_t n) {
  std::vector<size_t> v;
  for (size_t i = 0; i < n; i += 997) v.push_back(n - 1 - i), v.push_back(i);
  return v;
}

size_t entries(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(MemoryBudget, TablesBeyondTheBudgetReadBackAsTablesHeldInMemory) {
  ScratchFolder folder;
  const ResultTable held = sample(nullptr);
  MemoryBudget budget(0, folder.path());  // every finished block spills
  {
    const ResultTable spilled = sample(&budget);
    EXPECT_GT(budget.spilled_peak(), spilled.memory_bytes());
    EXPECT_LT(spilled.memory_bytes(), held.memory_bytes() / 4);
    expect_same(spilled, held, in_order(kRows));
    expect_same(spilled, held, jumping(kRows));
    // Readers of the one spilled table on several threads at once, each
    // through cursors of its own over the blocks it reads back.
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
      readers.emplace_back([&, i] { expect_same(spilled, held, i == 1 ? jumping(kRows) : in_order(kRows)); });
    for (std::thread& t : readers) t.join();

    std::vector<size_t> kept;
    for (size_t r = 0; r < kRows; r += 3) kept.push_back(r);
    expect_same(spilled.keep_rows(kept), held.keep_rows(kept), in_order(kept.size()));

    // Parts alike (cells moved over) and parts that differ (the kind settled again).
    const size_t half = kRows / 2;
    std::vector<ResultTable> parts;
    parts.push_back(sample(&budget, half));
    parts.push_back(sample(&budget, kRows - half, half));
    const ResultTable joined = ResultTable::concatenate(std::move(parts));
    std::vector<ResultTable> held_parts;
    held_parts.push_back(sample(nullptr, half));
    held_parts.push_back(sample(nullptr, kRows - half, half));
    expect_same(joined, ResultTable::concatenate(std::move(held_parts)), in_order(kRows));
  }
  EXPECT_EQ(budget.held(), 0u);  // all that was counted is given back

  // Freed places are used again: a second table of the same size takes no more room.
  const size_t peak = budget.spilled_peak();
  { const ResultTable again = sample(&budget); }
  EXPECT_EQ(budget.spilled_peak(), peak);
}

TEST(MemoryBudget, TheSpillFileEndsWithItsBudget) {
  ScratchFolder folder;
  {
    MemoryBudget budget(0, folder.path());
    const ResultTable spilled = sample(&budget, 2 * detail::WordBlocks::kBlockWords);
    ASSERT_GT(budget.spilled_peak(), 0u);
  }
  EXPECT_EQ(entries(folder.path()), 0u);
}

TEST(MemoryBudget, BelowTheBudgetNothingSpills) {
  MemoryBudget budget(MemoryBudget::kDefaultBytes, "/no/such/folder");
  const ResultTable table = sample(&budget);
  EXPECT_EQ(budget.spilled_peak(), 0u);
  EXPECT_GE(budget.held(), table.memory_bytes() / 2);
  expect_same(table, sample(nullptr), in_order(kRows));
}

TEST(MemoryBudget, ASpillThatCannotBeMadeFailsWithItsReason) {
  MemoryBudget budget(0, "/no/such/folder");
  try {
    sample(&budget);
    FAIL() << "no failure";
  } catch (const Failure& f) {
    EXPECT_TRUE(std::string(f.what()).starts_with("cannot create the temporary spill file in /no/such/folder: "))
        << f.what();
  }
  EXPECT_EQ(budget.held(), 0u);
}

#ifndef _WIN32

// A folder on a file system of 256 KiB, for as long as it lives; none without
// the right to mount one.
class SmallFileSystem {
 public:
  SmallFileSystem() : mounted_(::mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, "size=256k") == 0) {}
  ~SmallFileSystem() {
    if (mounted_) ::umount(folder_.path().c_str());
  }
  bool mounted() const { return mounted_; }
  const fs::path& path() const { return folder_.path(); }

 private:
  ScratchFolder folder_;
  bool mounted_;
};

TEST(MemoryBudget, ASpillOnAFullDiskFailsWithItsReasonAndLeavesNothing) {
  SmallFileSystem disk;
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  MemoryBudget budget(0, disk.path());
  try {
    sample(&budget);
    FAIL() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(std::string(f.what()),
              "cannot write the temporary spill file in " + base::utf8_of(disk.path()) + ": No space left on device");
  }
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_EQ(entries(disk.path()), 0u);
}

// The spill file has no name from the moment it is open, so a process
// killed while it holds one leaves nothing behind.
TEST(SpillFile, HasNoNameEvenInAKilledProcess) {
  ScratchFolder folder;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    base::SpillFile file(folder.path());
    const std::string block(1 << 20, 'x');
    file.write_at(0, block.data(), block.size());
    std::string back(block.size(), '\0');
    file.read_at(0, back.data(), back.size());
    const char ok = back == block ? 'y' : 'n';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  EXPECT_EQ(entries(folder.path()), 0u);  // open, written, and nameless
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(entries(folder.path()), 0u);
  ::close(ready[0]);
  ::close(ready[1]);
}

#endif

}  // namespace
}  // namespace quarrow::table
