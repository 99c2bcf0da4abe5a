// The lock file: one holder at a time, released with its owner.
#include <gtest/gtest.h>

#include "base/failure.h"
#include "base/folder_lock.h"
#include "support/scratch_folder.h"

namespace quarrow::base {
namespace {

using quarrow::test_support::ScratchFolder;
using std::chrono::milliseconds;

TEST(FolderLock, OneHolderAtATime) {
  ScratchFolder folder;
  const auto file = folder / "Quarrow.lock";
  std::optional<FolderLock> first = FolderLock::acquire(file, milliseconds(0));
  ASSERT_TRUE(first);
  EXPECT_FALSE(FolderLock::acquire(file, milliseconds(200)));  // waits, then gives up

  FolderLock moved = std::move(*first);  // the lock goes with its owner
  first.reset();
  EXPECT_FALSE(FolderLock::acquire(file, milliseconds(0)));

  moved = *FolderLock::acquire(folder / "other.lock", milliseconds(0));  // gives the first lock up
  EXPECT_TRUE(FolderLock::acquire(file, milliseconds(0)));
  EXPECT_TRUE(std::filesystem::exists(file));  // the file stays for the next holder
}

TEST(FolderLock, AFolderThatDoesNotExistFails) {
  ScratchFolder folder;
  EXPECT_THROW(FolderLock::acquire(folder / "missing" / "Quarrow.lock", milliseconds(0)), Failure);
}

}  // namespace
}  // namespace quarrow::base
