// The quarrow executable started in a fresh working folder.
#include <gtest/gtest.h>

#include <regex>

#include "base/platform.h"
#include "support/quarrow_process.h"
#include "support/scratch_folder.h"

namespace quarrow::control {
namespace {

namespace fs = std::filesystem;
using quarrow::test_support::lines_of;
using quarrow::test_support::run_quarrow_in;
using quarrow::test_support::ScratchFolder;

std::string config(const std::string& loglevel = "info", const std::string& filterdeleted = "\"YES\"") {
  return "LOGLEVEL: " + loglevel +
         "\n"
         "DEFAULTCONFIG: LIVE\n"
         "FILTERDELETED: " + filterdeleted +
         "\n"
         "FILTERCOMPLETED: \"NO\"\n"
         "FILTERINACTIVE: \"NO\"\n"
         "FILTERINVOICES: \"\"\n"
         "FILTERSOS: \"\"\n"
         "FILTERPOS: \"\"\n"
         "FILTERAUDITTRAIL: \"\"\n"
         "CSVQUOTES: \"\"\n"
         "LOADLOOKUPTABLE: lookup.xlsx\n"
         "CONFIGS:\n"
         "  LIVE:\n"
         "    DSN: QuarrowNoSuchDataSource\n"
         "    UID: manager\n"
         "    PWD: \"\"\n"
         "    EXPORT_TYPE: csv\n"
         "    PREFIX: \"\"\n";
}

std::vector<std::string> archived(const ScratchFolder& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder / "archived_logs")) names.push_back(e.path().filename().string());
  return names;
}

const std::vector<std::string> kXyzLines = {
    "Quarrow version 2024.06.1 starting up...",
    "Invalid Parameter1 provided. Should be one of all/a, products/p, ",
    "customers/c, suppliers/s, invoices/i, salesorders/sop, ",
    "purchaseorders/pop, pricelists/pl, prices/pr, recurring/r, ",
    "nominal/n, taxcodes/t, projects/pj, stocktrans/st, ",
    "stockallocations/sa, audittrail/at, gdn, grn, company/co, ",
    "contacthistory/con, departments/dep, fixedassets/fa, funds/fu, ",
    "v/views or lookup/l for run type. You provided... xyz",
    "CanRun = False",
    "Processing cannot continue as incorrect parameters provided ",
    "Program execution ended. Running time: 0.0 seconds",
    "Number of data exports run: 0",
};

TEST(StartUp, InvalidRunTypeInAnEmptyFolder) {
  ScratchFolder folder;
  folder.write("Config.yaml", config());
  const auto run = run_quarrow_in(folder.path(), {"xyz"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(lines_of(run.out), kXyzLines);

  const auto log = lines_of(folder.read("Quarrow.log"));
  ASSERT_EQ(log.size(), kXyzLines.size());
  const std::regex line(
      R"((\d\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d\d \d\d:\d\d:\d\d) \| (INFO    |ERROR   ) \| (.*))");
  for (size_t i = 0; i < log.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(log[i], m, line)) << log[i];
    const bool info = i == 0 || i >= kXyzLines.size() - 2;
    EXPECT_EQ(m[3].str(), info ? "INFO    " : "ERROR   ") << log[i];
    EXPECT_EQ(m[4].str(), kXyzLines[i]);
  }
  EXPECT_TRUE(fs::is_directory(folder / "archived_logs"));
  EXPECT_TRUE(archived(folder).empty());
}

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

  const std::string moved = "File Quarrow.log.1 copied to " + base::utf8_of(folder / "archived_logs") + "\\" + names[0];
  EXPECT_EQ(lines_of(run.out).front(), moved);
  const auto log = lines_of(folder.read("Quarrow.log"));
  ASSERT_EQ(log.size(), kXyzLines.size() + 1);
  EXPECT_TRUE(log[0].ends_with(" | INFO     | " + moved)) << log[0];
}

TEST(StartUp, UnquotedYesStopsStartUpAfterTheLogIsPrepared) {
  ScratchFolder folder;
  folder.write("Config.yaml", config());
  ASSERT_EQ(run_quarrow_in(folder.path(), {"xyz"}).status, 1);
  folder.write("Config.yaml", config("info", "YES"));
  const auto run = run_quarrow_in(folder.path(), {"p"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("FILTERDELETED"), std::string::npos) << run.err;
  // Roll-over and archive step done; the log holds only the archive line.
  ASSERT_EQ(archived(folder).size(), 1u);
  const auto log = lines_of(folder.read("Quarrow.log"));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("File Quarrow.log.1 copied to "), std::string::npos);
  EXPECT_EQ(lines_of(run.out), std::vector<std::string>{log[0].substr(log[0].find("File "))});
}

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

TEST(StartUp, BadSettingsDocumentLeavesTheLogAlone) {
  const std::pair<const char*, std::string> cases[] = {
      {"missing", ""},
      {"not YAML", "DEFAULTCONFIG: LIVE\n  bad: [indent\n"},
      {"unknown tag", config() + "EXTRA: !python/object x\n"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    ScratchFolder folder;
    if (!text.empty()) folder.write("Config.yaml", text);
    folder.write("Quarrow.log", "previous");
    const auto run = run_quarrow_in(folder.path(), {"p"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err, "");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(folder.read("Quarrow.log"), "previous");
    EXPECT_FALSE(fs::exists(folder / "Quarrow.log.1"));
    EXPECT_FALSE(fs::exists(folder / "archived_logs"));
  }
}

TEST(StartUp, RunWithoutErrorsEndsWithStatusZero) {
  ScratchFolder folder;
  folder.write("Config.yaml", config());
  const auto run = run_quarrow_in(folder.path(), {"V"});
  EXPECT_EQ(run.status, 0) << run.out;
  const auto lines = lines_of(run.out);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[lines.size() - 4], "Sage data export complete");
  EXPECT_EQ(lines[lines.size() - 3], "");
  EXPECT_EQ(lines[lines.size() - 2], "Program execution ended. Running time: 0.0 seconds");
  EXPECT_EQ(lines.back(), "Number of data exports run: 0");
}

TEST(StartUp, NoArgumentsOrThreeOpenTheWindowWhichNeedsADisplay) {
  // Without a display the window path reports why and the program ends with its summary.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) test_support::unset_environment(name);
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
