// The quarrow executable started in a fresh working folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include "base/folder_lock.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "control/program.h"
#include "control/working_folder.h"
#include "invalid_run_type.h"
#include "support/config_yaml.h"
#include "support/demo_company.h"
#include "support/quarrow_process.h"
#include "support/scratch_folder.h"
#include "writers/output_file.h"

namespace quarrow::control {
namespace {

namespace fs = std::filesystem;
using quarrow::test_support::lines_of;
using quarrow::test_support::run_quarrow_in;
using quarrow::test_support::ScratchFolder;
#ifndef _WIN32
using quarrow::test_support::StalledQuarrow;
#endif

// Builds a settings document with one named config, LIVE. The FILTERDELETED argument goes into the
// YAML as it stands, so its default carries its own quotes and is read as text; a caller that
// passes a bare YES gets a document that start-up refuses.
std::string config(const std::string& loglevel = "info", const std::string& filterdeleted = "\"YES\"") {
  return test_support::config_yaml(
      test_support::NamedConfig{.name = "LIVE", .export_type = "csv", .dsn = "QuarrowNoSuchDataSource"}.text(),
      {{"LOGLEVEL", loglevel}, {"DEFAULTCONFIG", "LIVE"}, {"FILTERDELETED", filterdeleted}, {"CSVQUOTES", "\"\""}});
}

// Throws when archived_logs does not exist, so a call to it also checks that the folder was made.
// The order of the names is whatever the directory gives; a caller that compares several must
// sort.
std::vector<std::string> archived(const ScratchFolder& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder / "archived_logs")) names.push_back(e.path().filename().string());
  return names;
}

// The whole output of a run with the run type xyz.
const std::vector<std::string> kXyzLines = [] {
  // The version is spelled out here and again in the test of the operator window, so both texts
  // change with it.
  std::vector<std::string> lines{"Quarrow version 2024.06.1 starting up..."};
  for (std::string& line : invalid_run_type_lines("xyz")) lines.push_back(std::move(line));
  // The running time is compared as text, so this output matches only a run quick enough to print
  // 0.0 seconds.
  lines.insert(lines.end(), {"CanRun = False", "Processing cannot continue as incorrect parameters provided ",
                             "Program execution ended. Running time: 0.0 seconds", "Number of data exports run: 0"});
  return lines;
}();

// Checks the console and the log of the same run against one list, kXyzLines: the console line for
// line, the log after its time and level are split off.
TEST(StartUp, InvalidRunTypeInAnEmptyFolder) {
  ScratchFolder folder;
  folder.write("Config.yaml", config());
  const auto run = run_quarrow_in(folder.path(), {"xyz"});
  // Status 1 is a run that started and ended with an error. The tests of refused settings and of a
  // held lock expect 2 instead, with the reason on the error stream and not on the console.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(lines_of(run.out), kXyzLines);

  const auto log = lines_of(folder.read("Quarrow.log"));
  ASSERT_EQ(log.size(), kXyzLines.size());
  // Group 1 is the time, group 2 the month inside it, group 3 the level and group 4 the message.
  // The level is padded to eight characters, so the blanks after INFO and ERROR are part of what
  // must match.
  const std::regex line(
      R"((\d\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d\d \d\d:\d\d:\d\d) \| (INFO    |ERROR   ) \| (.*))");
  for (size_t i = 0; i < log.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(log[i], m, line)) << log[i];
    // The starting line and the two closing lines are INFO, and what lies between is ERROR,
    // "CanRun = False" included. The list has at least five lines, so the subtraction cannot wrap;
    // with 12 lines the INFO ones would be 0, 10 and 11.
    const bool info = i == 0 || i >= kXyzLines.size() - 2;
    EXPECT_EQ(m[3].str(), info ? "INFO    " : "ERROR   ") << log[i];
    EXPECT_EQ(m[4].str(), kXyzLines[i]);
  }
  EXPECT_TRUE(fs::is_directory(folder / "archived_logs"));
  // There was no earlier log to move, yet the archive folder is made.
  EXPECT_TRUE(archived(folder).empty());
}

// Takes the previous log through both steps of a start: roll-over to Quarrow.log.1, then the move
// into archived_logs under a name with a time stamp. The content must arrive unchanged, and
// Quarrow.log.1 must be gone afterwards although the message says "copied".
TEST(StartUp, SecondStartArchivesTheFirstLog) {
  ScratchFolder folder;
  folder.write("Config.yaml", config());
  ASSERT_EQ(run_quarrow_in(folder.path(), {"xyz"}).status, 1);
  const std::string first_log = folder.read("Quarrow.log");
  const auto run = run_quarrow_in(folder.path(), {"xyz"});
  EXPECT_EQ(run.status, 1);

  const auto names = archived(folder);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(\d{8}-\d{6}_Quarrow\.log)"))) << names[0];
  EXPECT_EQ(folder.read("archived_logs/" + names[0]), first_log);
  EXPECT_FALSE(fs::exists(folder / "Quarrow.log.1"));

  // The message has a backslash before the file name on every platform. It is only text: the file
  // itself is read through a forward slash above.
  const std::string moved = "File Quarrow.log.1 copied to " + base::utf8_of(folder / "archived_logs") + "\\" + names[0];
  EXPECT_EQ(lines_of(run.out).front(), moved);
  const auto log = lines_of(folder.read("Quarrow.log"));
  // The archive line comes before the usual lines, so the second log is exactly one line longer
  // than the list.
  ASSERT_EQ(log.size(), kXyzLines.size() + 1);
  EXPECT_TRUE(log[0].ends_with(" | INFO     | " + moved)) << log[0];
}

TEST(StartUp, UnquotedYesStopsStartUpAfterTheLogIsPrepared) {
  ScratchFolder folder;
  folder.write("Config.yaml", config());
  ASSERT_EQ(run_quarrow_in(folder.path(), {"xyz"}).status, 1);
  // To a YAML 1.1 reader an unquoted YES is a boolean, not the text "YES", and the setting is
  // refused rather than converted.
  folder.write("Config.yaml", config("info", "YES"));
  const auto run = run_quarrow_in(folder.path(), {"p"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("FILTERDELETED"), std::string::npos) << run.err;
  // Roll-over and archive step done; the log holds only the archive line.
  ASSERT_EQ(archived(folder).size(), 1u);
  const auto log = lines_of(folder.read("Quarrow.log"));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("File Quarrow.log.1 copied to "), std::string::npos);
  // The console shows the same message without time and level, so the log line is cut from its
  // first "File ", which the prefix before it cannot contain.
  EXPECT_EQ(lines_of(run.out), std::vector<std::string>{log[0].substr(log[0].find("File "))});
}

// Together with the test before, this fixes the order of start-up: roll-over, then the log level,
// then the archive step, then the check of FILTERDELETED. With a bad level the old log therefore
// stays in Quarrow.log.1, the new log exists but is empty, and no archive line is printed.
TEST(StartUp, UnknownLogLevelStopsAfterTheRollOver) {
  ScratchFolder folder;
  folder.write("Config.yaml", config());
  ASSERT_EQ(run_quarrow_in(folder.path(), {"xyz"}).status, 1);
  const std::string first_log = folder.read("Quarrow.log");
  folder.write("Config.yaml", config("VERBOSE"));
  const auto run = run_quarrow_in(folder.path(), {"p"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("VERBOSE"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(folder.read("Quarrow.log"), "");
  EXPECT_TRUE(fs::exists(folder / "Quarrow.log"));
  EXPECT_EQ(folder.read("Quarrow.log.1"), first_log);
  EXPECT_TRUE(archived(folder).empty());
}

// Settings that cannot be read at all stop the program before it touches the working folder. Each
// case puts a known log there first and expects it back unchanged, with no rolled log, no archive
// folder and no lock file beside it.
TEST(StartUp, BadSettingsDocumentLeavesTheLogAlone) {
  struct Case {
    const char* name;
    std::string text;  // of Config.yaml; none when empty
    const char* says;  // a part of the failure text
    bool folder = false;  // Config.yaml is a folder
  };
  // The 30,000 brackets are far past the limit of 256 levels, and the padding alone is one byte
  // over 16 MB. In the control character case PREFIX: takes columns 1 to 7, the blank 8 and the
  // quote 9, which puts the character at column 10. The UTF-16 literal becomes a std::string that
  // ends at its first zero byte, so the file holds the two bytes of the mark and then a single
  // byte, half a unit.
  const Case cases[] = {
      {"missing", "", "Config.yaml: No such file or directory"},
      {"not YAML", "DEFAULTCONFIG: LIVE\n  bad: [indent\n", "Config.yaml is not valid: "},
      {"unknown tag", config() + "EXTRA: !python/object x\n", "python/object"},
      {"nested too deep", config() + "EXTRA: " + std::string(30'000, '[') + std::string(30'000, ']') + "\n",
       "nest more than 256 deep"},
      {"a folder", "", "Config.yaml is not a file", true},
      {"over 16 MB", config() + "PAD: \"" + std::string((16u << 20) + 1, 'x') + "\"\n",
       "Config.yaml is larger than 16 MB: a settings document is far smaller"},
      {"a control character on line 3", "LOGLEVEL: info\nDEFAULTCONFIG: LIVE\nPREFIX: \"\x01\"\n",
       "Config.yaml is not valid: control characters are not allowed at line 3, column 10"},
      {"UTF-16 cut short", "\xff\xfeL\0O\0G\0", "Config.yaml is not valid: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    // Two cases have no text. The missing one writes nothing, while the folder one writes a file
    // below Config.yaml, which makes Config.yaml itself a folder.
    if (!c.text.empty()) folder.write("Config.yaml", c.text);
    if (c.folder) folder.write("Config.yaml/Config.yaml", config());
    folder.write("Quarrow.log", "previous");
    const auto run = run_quarrow_in(folder.path(), {"p"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.starts_with("Quarrow cannot start: ")) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(folder.read("Quarrow.log"), "previous");
    EXPECT_FALSE(fs::exists(folder / "Quarrow.log.1"));
    EXPECT_FALSE(fs::exists(folder / "archived_logs"));
    EXPECT_FALSE(fs::exists(folder / "Quarrow.lock"));
  }
}

// A key given twice: the later value is taken, and a Warning at the start
// of the console and the log names the key and both lines.
TEST(StartUp, AKeyGivenTwiceIsTakenLastWithAWarning) {
  ScratchFolder folder;
  folder.write("Config.yaml", "DEFAULTCONFIG: TEST\n" + config());
  const auto run = run_quarrow_in(folder.path(), {"xyz"});
  EXPECT_EQ(run.status, 1);
  const auto lines = lines_of(config());
  const auto later = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("DEFAULTCONFIG:"); });
  const std::string warning = "Config.yaml: the key DEFAULTCONFIG is given twice in one mapping, at line 1 and at line " +
                              std::to_string(later - lines.begin() + 2) + ": the later one is used";
  std::vector<std::string> expected = kXyzLines;
  // The warning is expected even before the line with the version, since the settings are read
  // first.
  expected.insert(expected.begin(), warning);
  EXPECT_EQ(lines_of(run.out), expected);  // DEFAULTCONFIG LIVE, the later one, is the named config
  EXPECT_NE(folder.read("Quarrow.log").find("| WARNING  | " + warning), std::string::npos);
}

// The counterpart of the refused documents: 250 nested lists stay under the limit of 256 levels,
// and a number of 30,000 digits and a mapping of 100,000 keys are accepted. The output must equal
// that of the small document, with no warning added.
TEST(StartUp, LargeButSoundSettingsStart) {
  ScratchFolder folder;
  std::string text = config() + "LONG: " + std::string(30'000, '1') + "\nDEEP: " + std::string(250, '[') +
                     std::string(250, ']') + "\nMANY:\n";
  for (int i = 0; i < 100'000; ++i) text += "  K" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  folder.write("Config.yaml", text);
  const auto run = run_quarrow_in(folder.path(), {"xyz"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(lines_of(run.out), kXyzLines);
}

TEST(StartUp, ChainedRunsKeepEveryLog) {
  // quarrow invoices && quarrow customers: runs that may start within one second.
  ScratchFolder folder;
  folder.write("Config.yaml", config());
  // Collects each run's log while it is still Quarrow.log, before the next start moves it away.
  std::vector<std::string> logs;
  for (int i = 0; i < 4; ++i) {
    const auto run = run_quarrow_in(folder.path(), {"xyz"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.find("Error archiving"), std::string::npos) << run.out;
    logs.push_back(folder.read("Quarrow.log"));
  }
  logs.pop_back();  // the current one
  std::vector<std::string> kept;
  for (const auto& name : archived(folder)) {
    // Four runs archive three logs. If all fall in one second, the first takes the plain time
    // stamp and the next ones need -2 and -3 to avoid overwriting it.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{8}-\d{6}(-[234])?_Quarrow\.log)"))) << name;
    kept.push_back(folder.read("archived_logs/" + name));
  }
  // The directory gives no run order, so the contents are compared as sorted lists. A log
  // overwritten by another would leave too few entries.
  std::sort(logs.begin(), logs.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, logs);
}

#ifndef _WIN32  // StalledQuarrow holds a process back with a full POSIX pipe; not ported to Windows
TEST(StartUp, ASecondProcessInTheSameFolderStopsAtStartUp) {
  ScratchFolder folder;
  folder.write("Config.yaml", config());
  StalledQuarrow first(folder.path(), {"xyz"});
  // Its log exists once it holds the lock; it holds it until it ends.
  for (int i = 0; i < 1000 && !fs::exists(folder / "Quarrow.log"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The wait above lasts at most 1000 times 10 ms, about ten seconds. Going on without the log
  // would start the second process before the first is known to hold the lock, and the refusal
  // would then prove nothing.
  ASSERT_TRUE(fs::exists(folder / "Quarrow.log"));

  const auto second = run_quarrow_in(folder.path(), {"xyz"});
  EXPECT_EQ(second.status, 2);
  EXPECT_EQ(second.err, "Quarrow cannot start: another Quarrow run is using this working folder\n");
  EXPECT_EQ(second.out, "");
  // The refused process must not roll over the log that the first one is still writing, so the
  // lock has to be taken before the log is prepared.
  EXPECT_FALSE(fs::exists(folder / "Quarrow.log.1"));
  EXPECT_TRUE(archived(folder).empty());

  // The first process must still be stalled while the second is checked, so it is let go only
  // here.
  const auto run = first.finish();
  EXPECT_EQ(run.status, 1);
  auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), kXyzLines.size());
  // The second line from the end is the running time, the one line that differs after a stall; it
  // is replaced so that the rest can be compared whole.
  lines[lines.size() - 2] = kXyzLines[lines.size() - 2];  // the running time includes the stall
  EXPECT_EQ(lines, kXyzLines);
  EXPECT_EQ(lines_of(folder.read("Quarrow.log")).size(), kXyzLines.size());  // the first one's log alone
  EXPECT_EQ(run_quarrow_in(folder.path(), {"xyz"}).status, 1);               // the folder is free again
}
#endif

// Runs the program inside the test process, with a function in the window's place that receives
// the plan and the context. It checks that the lock is free while the window is idle, held during
// a run, and that a run refused for the lock is reported without its body being executed.
TEST(StartUp, TheWindowHoldsTheLockWhileItStartsUpAndForEachRun) {
  ScratchFolder folder;
  folder.write("Config.yaml", config());
  const fs::path lock_file = folder / "Quarrow.lock";
  const fs::path before = fs::current_path();
  // The program works in the current folder of the process, which is this test's own here, so the
  // old one is put back before the scratch folder goes.
  fs::current_path(folder.path());
  int runs = 0;
  const int status = run_program({}, [&](const run::RunPlan& plan, run::RunContext& ctx) {
    // A wait of 0 ms makes this a single try. The lock taken here is a temporary and is given back
    // at the end of the statement, or the run that follows would be refused.
    EXPECT_TRUE(base::FolderLock::acquire(lock_file, std::chrono::milliseconds(0)));  // idle: free
    EXPECT_NO_THROW(run_with_working_folder_lock(plan, ctx, [&] {
      ++runs;
      // The lock shuts out a second taker even within the same process, which is what lets one
      // process play both sides here.
      EXPECT_FALSE(base::FolderLock::acquire(lock_file, std::chrono::milliseconds(0)));
    }));
    // Kept in a named variable, so that it stays held through the try block. A failed ASSERT
    // leaves only this function, and the current folder is still restored below.
    auto other_run = base::FolderLock::acquire(lock_file, std::chrono::milliseconds(0));
    ASSERT_TRUE(other_run);
    try {
      run_with_working_folder_lock(plan, ctx, [&] { ++runs; });
      ADD_FAILURE() << "the run had a lock another process holds";
    } catch (const FolderRefused& refusal) {
      EXPECT_EQ(refusal.level(), run::LogLevel::error);
      EXPECT_STREQ(refusal.what(), "another Quarrow run is using this working folder");
      // Reporting the refusal is what puts the ERROR line into the log, and the program then ends
      // with status 1 although the one run that took place succeeded.
      report_refusal(plan, ctx, refusal);
    }
  });
  fs::current_path(before);
  // Only the first body ran; the second would have made this 2.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(status, 1);
  const auto log = lines_of(folder.read("Quarrow.log"));
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
    return line.ends_with(" | ERROR    | another Quarrow run is using this working folder");
  }));
}

TEST(StartUp, PartialOutputsOfAnInterruptedRunAreRemoved) {
  ScratchFolder folder;
  folder.write("Config.yaml", config());
  std::vector<std::string> partial = {"~SageProducts.csv.0123456789ab.tmp",
                                            "~Live_SageInvoiceDetails.xlsx.ffffffffffff.tmp"};
  // Each name misses the pattern of a tilde, a name, a dot, twelve lower-case hex digits and .tmp
  // in one respect: upper-case digits, 11 or 13 of them, no tilde, something after .tmp, a hyphen
  // for the dot, no name, or no digits at all. These may be a user's own files and must stay.
  const std::vector<std::string> foreign = {
#ifndef _WIN32  // the same name as the first partial one where names ignore letter case
      "~SageProducts.csv.0123456789AB.tmp",
#endif
      "~SageProducts.csv.0123456789a.tmp",
      "~SageProducts.csv.0123456789abc.tmp", "SageProducts.csv.0123456789ab.tmp",
      "~SageProducts.csv.0123456789ab.tmp.bak", "~SageProducts.csv-0123456789ab.tmp",
      "~.0123456789ab.tmp",                  "~report.docx.tmp",
  };
  // These loops run before the folder names join the list; otherwise those would be written as
  // plain files.
  for (const auto& name : partial) folder.write(name, "partial");
  for (const auto& name : foreign) folder.write(name, "foreign");
  // A workbook's folder for the library's temporary files, with one the
  // library had no time to remove, and one empty: removed. Folders of that
  // name that hold anything else stay.
  partial.push_back("~SageCompany.xlsx.00000000abcd.tmp");
  folder.write(partial.back() + "/tmp.V4Sgk7ZzUs", "library data");
  partial.push_back("~SageProducts.xlsx.00000000abce.tmp");
  fs::create_directory(folder / partial.back());
  folder.write("~Folder.csv.0123456789ab.tmp/inside", "a folder of that name stays");
  folder.write("~Other.xlsx.0123456789ab.tmp/tmp.V4Sgk7ZzUs", "the library's");
  // One character shorter than the library's names. A single such file keeps the whole folder,
  // including the file beside it that does look like the library's.
  folder.write("~Other.xlsx.0123456789ab.tmp/tmp.V4Sgk7ZzU", "not the library's");

  // An invalid run type is enough, since the removal belongs to start-up and not to an export.
  const auto run = run_quarrow_in(folder.path(), {"xyz"});
  EXPECT_EQ(run.status, 1);
  for (const auto& name : partial) {
    EXPECT_FALSE(fs::exists(folder / name)) << name;
    EXPECT_NE(run.out.find("Removed " + name + ", a partial file that an interrupted run left behind\n"),
              std::string::npos)
        << run.out;
  }
  for (const auto& name : foreign) EXPECT_EQ(folder.read(name), "foreign") << name;
  EXPECT_TRUE(fs::exists(folder / "~Folder.csv.0123456789ab.tmp/inside"));
  EXPECT_TRUE(fs::exists(folder / "~Other.xlsx.0123456789ab.tmp/tmp.V4Sgk7ZzUs"));
}

// A PREFIX that names another folder writes its partial files there: the
// start-up clears that folder of them too, and of nothing else.
TEST(StartUp, PartialOutputsInTheFoldersThatPrefixesPointIntoAreRemoved) {
  // The three prefixes cover a subfolder, a path that climbs out and comes back into this scratch
  // folder, and a folder that does not exist. The last must be passed over without a message.
  ScratchFolder folder;
  folder.write("Config.yaml",
               test_support::config_yaml(
                   test_support::NamedConfig{.name = "LIVE", .export_type = "csv", .prefix = "sub/c_",
                                             .dsn = "QuarrowNoSuchDataSource"}.text() +
                       test_support::NamedConfig{.name = "UP", .export_type = "csv", .prefix = "../" +
                                                 folder.path().filename().string() + "/up/x_"}.text() +
                       test_support::NamedConfig{.name = "NOWHERE", .export_type = "csv", .prefix = "missing/x_"}.text(),
                   {{"DEFAULTCONFIG", "LIVE"}}));
  const std::string partial = "~c_SageProducts.csv.0123456789ab.tmp";
  folder.write("sub/" + partial, "partial");
  // The prefix for this folder is x_, yet the file begins with c_: a prefix only says which folder
  // to clear, not which names in it.
  folder.write("up/" + partial, "partial");
  folder.write("sub/c_SageProducts.csv", "an output");
  const auto run = run_quarrow_in(folder.path(), {"xyz"});
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(fs::exists(folder / ("sub/" + partial)));
  EXPECT_FALSE(fs::exists(folder / ("up/" + partial)));
  EXPECT_EQ(folder.read("sub/c_SageProducts.csv"), "an output");
  const std::string removed = "Removed " + partial + ", a partial file that an interrupted run left behind";
  size_t count = 0;
  // The message gives the file name without its folder, so the two removals print the same line
  // and are told apart only by their count.
  for (const std::string& line : lines_of(run.out)) count += line == removed;
  EXPECT_EQ(count, 2u) << run.out;
  EXPECT_EQ(run.out.find("Cannot look for partial files"), std::string::npos) << run.out;
}

// Ties the recognizer to the classes that make the names. If a writer changed its pattern alone,
// partial files would no longer be removed at start-up, and this test would fail.
TEST(StartUp, PartialOutputNamesAreThoseTheWritersMake) {
  ScratchFolder folder;
  for (const char* target : {"SageProducts.csv", "Live_SageInvoiceDetails.xlsx", "x", "Caf\u00e9_\u0414.xlsx"}) {
    const writers::TempPath temp(folder / target);
    EXPECT_TRUE(is_partial_output_name(base::utf8_of(temp.path().filename()))) << temp.path();
    // A workbook's folder for the library's temporary files, by a name in ASCII.
    const writers::TempFolder workspace(folder / target);
    const std::string name = base::utf8_of(workspace.path().filename());
    EXPECT_TRUE(is_partial_output_name(name)) << name;
    // Where char is signed, bytes above 0x7F are negative and fail the first half; where it is
    // unsigned, they fail the second.
    EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) { return c > 0 && c < 0x7F; })) << name;
  }
}

TEST(StartUp, RunWithoutErrorsEndsWithStatusZero) {
  ScratchFolder folder;
  folder.write("Config.yaml", config());
  const auto run = run_quarrow_in(folder.path(), {"V"});
  EXPECT_EQ(run.status, 0) << run.out;
  const auto lines = lines_of(run.out);
  // Keeps size() - 4 below from wrapping round on a short output.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[lines.size() - 4], "Sage data export complete");
  EXPECT_EQ(lines[lines.size() - 3], "");
  EXPECT_EQ(lines[lines.size() - 2], "Program execution ended. Running time: 0.0 seconds");
  EXPECT_EQ(lines.back(), "Number of data exports run: 0");
}

// Names beyond ASCII: the command line's café and Café, and DEFAULTCONFIG
// café, are all the named config CAFÉ; the one written Café is reached from
// the window only.
TEST(StartUp, NamesBeyondAsciiAreUpperCasedLetterByLetter) {
  test_support::demo_company();
  using test_support::NamedConfig;
  // Each config has a prefix of its own, so the names of the output files show which one a run
  // used. Files beginning with Mixed_ would mean that Café was matched as written.
  const std::string configs = NamedConfig{.name = "DEMO", .export_type = "csv", .prefix = "Demo_"}.text() +
                              NamedConfig{.name = "Café", .export_type = "csv", .prefix = "Mixed_"}.text() +
                              NamedConfig{.name = "CAFÉ", .export_type = "csv", .prefix = "Café_"}.text();
  const struct {
    const char* defaultconfig;
    std::vector<std::string> args;
    const char* says;  // the console's line about the named config
  } cases[] = {
      {"DEMO", {"customers", "café"}, "Parameter2 provided as CAFÉ"},
      {"DEMO", {"customers", "Café"}, "Parameter2 provided as CAFÉ"},
      {"café", {"c"}, "Parameter2 not provided. Default (CAFÉ) used."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.defaultconfig + (" " + testing::PrintToString(c.args)));
    ScratchFolder folder;
    folder.write("Config.yaml", test_support::config_yaml(configs, {{"DEFAULTCONFIG", c.defaultconfig}}));
    const auto run = run_quarrow_in(folder.path(), c.args);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const auto lines = lines_of(run.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.says), lines.end()) << run.out;
    EXPECT_EQ(run.out.find("Parameter2 key"), std::string::npos) << run.out;  // no "... not found"
    std::vector<std::string> outputs = folder.listing();
    // Drops the settings, the log and the other files of the folder, leaving the exports alone to
    // be compared.
    std::erase_if(outputs, [](const std::string& name) { return !name.ends_with(".csv"); });
    EXPECT_EQ(outputs, (std::vector<std::string>{"Café_SageCustomers.csv", "Café_SageCustomersDelAddr.csv"}));
  }
}

// Config.yaml as Notepad saves it: UTF-8, UTF-8 with its mark, UTF-16 with
// its mark ("Unicode"), or the ANSI code page, Windows-1252, which is read
// with a Warning; a PREFIX café names the files café_... in each.
TEST(StartUp, SettingsInEveryEncodingAnEditorSaves) {
  test_support::demo_company();
  const std::string text = test_support::config_yaml(
      test_support::NamedConfig{.name = "DEMO", .export_type = "csv", .prefix = "café_"}.text(), {{"DEFAULTCONFIG", "DEMO"}});
  // Writes the mark and then each unit in the byte order asked for: é, U+00E9, becomes E9 00 in
  // little-endian order and 00 E9 in big-endian.
  const auto utf16 = [](std::string_view utf8, bool little_endian) {
    std::string bytes = little_endian ? "\xff\xfe" : "\xfe\xff";
    for (char16_t unit : base::utf16_of_utf8(utf8)) {
      const char low = static_cast<char>(unit & 0xff), high = static_cast<char>(unit >> 8);
      bytes += little_endian ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
  };
  std::string windows1252 = text;  // é is the one character beyond ASCII
  // In UTF-8 é is the two bytes C3 A9, in Windows-1252 the single byte E9. The loop ends because
  // the byte put in can never match the pair again.
  for (size_t at; (at = windows1252.find("\u00e9")) != std::string::npos;) windows1252.replace(at, 2, "\xe9");
  // Without an é in the text the last case would be the UTF-8 file once more, and no warning would
  // be due.
  ASSERT_NE(windows1252, text);
  const std::string warning = "Config.yaml: " + std::string(run::kWindows1252Warning);
  const struct {
    const char* name;
    std::string bytes;
    bool warns;
  } cases[] = {
      {"UTF-8", text, false},
      {"UTF-8 with its mark", "\xef\xbb\xbf" + text, false},
      {"UTF-16 LE", utf16(text, true), false},
      {"UTF-16 BE", utf16(text, false), false},
      {"Windows-1252", windows1252, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    folder.write("Config.yaml", c.bytes);
    const auto run = run_quarrow_in(folder.path(), {"c"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const auto lines = lines_of(run.out);
    // The warning must appear once, not once per read of the settings, and not at all for the
    // Unicode encodings.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), c.warns ? 1 : 0) << run.out;
    EXPECT_EQ(folder.read("Quarrow.log").find(warning) != std::string::npos, c.warns);
    std::vector<std::string> outputs = folder.listing();
    std::erase_if(outputs, [](const std::string& name) { return !name.ends_with(".csv"); });
    EXPECT_EQ(outputs, (std::vector<std::string>{"café_SageCustomers.csv", "café_SageCustomersDelAddr.csv"}));
  }
}

TEST(StartUp, NoArgumentsOrThreeOpenTheWindowWhichNeedsADisplay) {
  // Without a display the window path reports why and the program ends with its summary.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) test_support::unset_environment(name);
  // With one or two arguments the other tests get a run straight away; with none, or with more
  // than two, the program turns to the window.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"all", "LIVE", "extra"}}) {
    ScratchFolder folder;
    folder.write("Config.yaml", config());
    const auto run = run_quarrow_in(folder.path(), args);
    EXPECT_EQ(run.status, 1) << run.out;
    const auto lines = lines_of(run.out);
    ASSERT_GE(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines[0], "Quarrow version 2024.06.1 starting up...");
    EXPECT_NE(run.out.find("operator window"), std::string::npos) << run.out;
    EXPECT_EQ(lines[lines.size() - 2], "Program execution ended. Running time: 0.0 seconds");
    EXPECT_EQ(lines.back(), "Number of data exports run: 0");
  }
}

}  // namespace
}  // namespace quarrow::control
