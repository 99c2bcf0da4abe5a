// The roll-over of Quarrow.log and the archive step.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "base/failure.h"
#include "base/platform.h"
#include "control/log_files.h"
#include "support/scratch_folder.h"

namespace quarrow::control {
namespace {

namespace fs = std::filesystem;
using quarrow::test_support::ScratchFolder;
using Files = std::map<std::string, std::string>;  // name -> content

// Reads the regular files that lie directly in the folder, so one map comparison checks names,
// contents and the absence of extra files. Subfolders such as archived_logs are skipped. A folder
// that does not exist makes the iterator throw, which fails the test.
Files files_in(const fs::path& folder) {
  Files files;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) {
      std::ifstream in(e.path());
      files[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  return files;
}

// The content keeps the old number k while the name carries k + shift, so a moved backup can be
// told from one written afresh: backups(1, 3, 1) gives Quarrow.log.2 to Quarrow.log.4 holding
// "backup 1" to "backup 3".
Files backups(int from, int to, int shift = 0) {
  Files f;
  for (int k = from; k <= to; ++k) f["Quarrow.log." + std::to_string(k + shift)] = "backup " + std::to_string(k);
  return f;
}

// insert keeps the entry of the first map when both have the same name.
Files merged(Files a, const Files& b) {
  a.insert(b.begin(), b.end());
  return a;
}

TEST(LogFiles, RollOver) {
  struct Case {
    const char* name;
    Files before;
    Files after;
  };
  // Each backup moves up by exactly one number and holes are not closed: with .1 and .3 present,
  // .1 becomes .2 and .3 becomes .4. With all twenty present, "backup 19" ends as .20 and "backup
  // 20" is gone. When there is no Quarrow.log, no number needs freeing, so the backups keep
  // theirs. A name numbered 21 lies outside the range and is left as it is.
  const Case cases[] = {
      {"empty folder", {}, {{"Quarrow.log", ""}}},
      {"first roll-over", {{"Quarrow.log", "previous"}}, {{"Quarrow.log", ""}, {"Quarrow.log.1", "previous"}}},
      {"backups move up",
       merged({{"Quarrow.log", "previous"}}, backups(1, 3)),
       merged({{"Quarrow.log", ""}, {"Quarrow.log.1", "previous"}}, backups(1, 3, 1))},
      {"the twentieth is dropped",
       merged({{"Quarrow.log", "previous"}}, backups(1, 20)),
       merged({{"Quarrow.log", ""}, {"Quarrow.log.1", "previous"}}, backups(1, 19, 1))},
      {"a gap stays",
       {{"Quarrow.log", "previous"}, {"Quarrow.log.1", "backup 1"}, {"Quarrow.log.3", "backup 3"}},
       {{"Quarrow.log", ""}, {"Quarrow.log.1", "previous"}, {"Quarrow.log.2", "backup 1"}, {"Quarrow.log.4", "backup 3"}}},
      {"no log: backups stay",
       backups(1, 2),
       merged({{"Quarrow.log", ""}}, backups(1, 2))},
      {"others untouched",
       {{"Quarrow.log", "previous"}, {"Quarrow.log.21", "x"}, {"data.1", "d"}},
       {{"Quarrow.log", ""}, {"Quarrow.log.1", "previous"}, {"Quarrow.log.21", "x"}, {"data.1", "d"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    for (const auto& [name, content] : c.before) folder.write(name, content);
    // The returned path must name the new, empty log, which exists even when the folder was empty
    // before.
    EXPECT_EQ(prepare_log(folder.path()), folder / "Quarrow.log");
    EXPECT_EQ(files_in(folder.path()), c.after);
  }
}

// Backup 19 has to move to number 20, but a folder with content can neither be deleted like a file
// nor be replaced by one. The roll-over must then throw rather than go on with a half-shifted set
// of backups.
TEST(LogFiles, RollOverFailureStopsStartUp) {
  ScratchFolder folder;
  folder.write("Quarrow.log", "previous");
  folder.write("Quarrow.log.19", "backup 19");
  folder.write("Quarrow.log.20/x", "a folder with content cannot be deleted as a backup");
  EXPECT_THROW(prepare_log(folder.path()), Failure);
}

TEST(LogFiles, Archive) {
  struct Case {
    const char* name;
    Files before;            // in the working folder
    Files archived_before;   // already in archived_logs
    Files after;             // left in the working folder
    Files archived_after;
    // The level is not part of the console line: the loop below strips it and uses it only to
    // choose how strictly the line is compared.
    std::vector<std::string> messages;  // "{level}: {text}", with {archive} for the archive path
    // Returned by the clock that the test passes in, so all moves of a case fall into the same
    // second unless the case sets another text.
    std::string timestamp = "20240605-140307";
  };
  // A taken name gets the suffix -2, then -3 and so on until one is free: with the plain name, -2
  // and -4 in the archive, the next log becomes -3. The expected order, Quarrow.log.1 before
  // data.1, must hold although a directory iterator promises no order. z.11 stays because it ends
  // with "11", not with ".1". In the failing case data.1 stays too and only one message appears,
  // since nothing is tried after the first error.
  const Case cases[] = {
      {"nothing to move", {{"Quarrow.log", ""}}, {}, {{"Quarrow.log", ""}}, {}, {}},
      {"the previous log",
       {{"Quarrow.log", ""}, {"Quarrow.log.1", "previous"}, {"Quarrow.log.2", "older"}},
       {},
       {{"Quarrow.log", ""}, {"Quarrow.log.2", "older"}},
       {{"20240605-140307_Quarrow.log", "previous"}},
       {"Info: File Quarrow.log.1 copied to {archive}\\20240605-140307_Quarrow.log"}},
      {"every entry ending with .1, within one second",
       {{"Quarrow.log.1", "previous"}, {"data.1", "d"}, {"z.11", "z"}},
       {},
       {{"z.11", "z"}},
       {{"20240605-140307_Quarrow.log", "previous"}, {"20240605-140307-2_Quarrow.log", "d"}},
       {"Info: File Quarrow.log.1 copied to {archive}\\20240605-140307_Quarrow.log",
        "Info: File data.1 copied to {archive}\\20240605-140307-2_Quarrow.log"}},
      {"an archive name already taken is never replaced: the next free one is used",
       {{"Quarrow.log.1", "previous"}},
       {{"20240605-140307_Quarrow.log", "archived earlier"}, {"20240605-140307-2_Quarrow.log", "and again"},
        {"20240605-140307-4_Quarrow.log", "later"}},
       {},
       {{"20240605-140307_Quarrow.log", "archived earlier"}, {"20240605-140307-2_Quarrow.log", "and again"},
        {"20240605-140307-3_Quarrow.log", "previous"}, {"20240605-140307-4_Quarrow.log", "later"}},
       {"Info: File Quarrow.log.1 copied to {archive}\\20240605-140307-3_Quarrow.log"}},
      {"the first failed move ends the step",
       {{"Quarrow.log.1", "previous"}, {"data.1", "d"}},
       {},
       {{"Quarrow.log.1", "previous"}, {"data.1", "d"}},
       {},
       {"Error: Error archiving log file : "},
       std::string(300, '9')},  // a name longer than the file system takes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    for (const auto& [name, content] : c.before) folder.write(name, content);
    for (const auto& [name, content] : c.archived_before) folder.write("archived_logs/" + name, content);
    run::Messages m;
    std::vector<std::string> lines;
    // Captures each console line; the sink receives the text alone, so the error state is checked
    // separately at the end.
    m.set_console_sink([&](std::string_view line) { lines.emplace_back(line); });
    archive_logs(folder.path(), m, [&] { return c.timestamp; });

    EXPECT_EQ(files_in(folder.path()), c.after);
    // This also shows that the archive folder is made when there is nothing to move, because
    // files_in would throw without it.
    EXPECT_EQ(files_in(folder / "archived_logs"), c.archived_after);
    const std::string archive = base::utf8_of(folder / "archived_logs");
    // An assertion rather than an expectation, since the loop below indexes both lists with the
    // same i.
    ASSERT_EQ(lines.size(), c.messages.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string expected = c.messages[i];
      const bool error = expected.starts_with("Error: ");
      // Cuts at the first ": " only, so "Error: Error archiving log file : " keeps its own later
      // colon and becomes "Error archiving log file : ".
      expected = expected.substr(expected.find(": ") + 2);
      // 9 is the length of "{archive}".
      if (auto at = expected.find("{archive}"); at != std::string::npos) expected.replace(at, 9, archive);
      if (error) {
        // The reason after the prefix comes from the system and differs between platforms, so it
        // only has to be present.
        EXPECT_TRUE(lines[i].starts_with(expected) && lines[i].size() > expected.size()) << lines[i];
      } else {
        EXPECT_EQ(lines[i], expected);
      }
    }
    // A failed move ends the step, so an error can only be the last message of a case.
    EXPECT_EQ(m.error_reported(), !c.messages.empty() && c.messages.back().starts_with("Error: "));
  }
}

// Each round writes a log, rolls it over to .1 and archives it at once, so no .2 ever builds up.
// The fixed clock forces the name clash that quick restarts can cause, and the three logs must end
// under three names.
TEST(LogFiles, TwoRollOversInOneSecondKeepBothLogs) {
  ScratchFolder folder;
  run::Messages m;
  m.set_console_sink([](std::string_view) {});
  const auto same_second = [] { return std::string("20240605-140307"); };
  for (const char* log : {"first start", "second start", "third start"}) {
    folder.write("Quarrow.log", log);
    prepare_log(folder.path());
    archive_logs(folder.path(), m, same_second);
  }
  EXPECT_FALSE(m.error_reported());
  EXPECT_EQ(files_in(folder.path()), (Files{{"Quarrow.log", ""}}));
  EXPECT_EQ(files_in(folder / "archived_logs"), (Files{{"20240605-140307_Quarrow.log", "first start"},
                                                       {"20240605-140307-2_Quarrow.log", "second start"},
                                                       {"20240605-140307-3_Quarrow.log", "third start"}}));
}

// A regular file already has the name of the archive folder, so the folder cannot be created.
// Unlike a failed move, which is only reported as a message, this throws.
TEST(LogFiles, ArchiveFolderThatCannotBeMadeStopsStartUp) {
  ScratchFolder folder;
  folder.write("archived_logs", "a file in the way");
  run::Messages m;
  m.set_console_sink([](std::string_view) {});
  EXPECT_THROW(archive_logs(folder.path(), m), Failure);
}

// Eight digits, a dash and six digits make 15 characters; the dash sits at index 8. The size is
// asserted first because t[8] is read next.
TEST(LogFiles, ArchiveTimestampForm) {
  const std::string t = archive_timestamp_now();
  ASSERT_EQ(t.size(), 15u);
  EXPECT_EQ(t[8], '-');
  for (size_t i = 0; i < t.size(); ++i)
    if (i != 8) {
      EXPECT_TRUE(t[i] >= '0' && t[i] <= '9') << t;
    }
}

}  // namespace
}  // namespace quarrow::control
