/*
 * Creates, replaces and moves real files inside scratch folders and checks both the reported error
 * and what is left on disk. The first test follows a save sequence: write a temporary file, close
 * it, then put it over the target. The second covers a move that must not overwrite.
 */
#include "base/platform.h"

#include <gtest/gtest.h>

#include "base/failure.h"
#include "base/utf8.h"
#include "support/scratch_folder.h"

namespace quarrow::base {
namespace {

using test_support::ScratchFolder;

TEST(Platform, FilesByUtf8PathCreateNewAndReplace) {
  ScratchFolder dir;
  const auto target = dir.path() / path_of_utf8("Café_Ölfässer.txt");
  const auto temp = dir.path() / path_of_utf8("~Café_Ölfässer.txt.tmp");
  EXPECT_EQ(utf8_of(target.filename()), "Café_Ölfässer.txt");
  dir.write(utf8_of(target.filename()), "old");

  std::error_code error;
  EXPECT_FALSE(open_file(target, FileMode::create_new, error));
  EXPECT_EQ(error, std::errc::file_exists);
  // The system's own text (on Windows from FormatMessageW), as UTF-8.
  EXPECT_FALSE(error.message().empty());
  EXPECT_TRUE(is_valid_utf8(error.message())) << error.message();
  {
    // The inner block ends the life of f, so the text is written out and the file closed before
    // replace_file.
    File f = open_file(temp, FileMode::create_new, error);
    ASSERT_TRUE(f) << error.message();
    std::fputs("new", f.get());
  }
  // The result is an error code, so false means success.
  EXPECT_FALSE(replace_file(temp, target));
  EXPECT_EQ(dir.read(utf8_of(target.filename())), "new");
  EXPECT_FALSE(std::filesystem::exists(temp));

  EXPECT_FALSE(open_file(dir.path() / "missing" / "x", FileMode::write, error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  EXPECT_TRUE(replace_file(dir.path() / "missing.txt", target));
}

TEST(Platform, MoveWithoutReplacingKeepsAnExistingTarget) {
  ScratchFolder dir;
  dir.write("a", "a");
  dir.write("b", "b");
  // The refused move leaves both files in place, which is why a can still move to c afterwards.
  EXPECT_THROW(move_without_replacing(dir / "a", dir / "b"), Failure);
  EXPECT_EQ(dir.read("b"), "b");
  move_without_replacing(dir / "a", dir / "c");
  EXPECT_EQ(dir.read("c"), "a");
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
}

}  // namespace
}  // namespace quarrow::base
