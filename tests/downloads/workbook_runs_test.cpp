// Runs whose workbook cannot be written whole (a limit on the size of the
// files the process writes, which fails a write as a full disk does): the
// download's Error with the reason, exit status 1, the earlier workbook of
// that name as it was and nothing left beside it. The workbook library's
// temporary files lie in the output's folder: no system temporary folder is
// needed. (POSIX: the limit is set by the shell that starts the program.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/platform.h"
#include "support/config_yaml.h"
#include "support/demo_company.h"
#include "support/process.h"
#include "support/quarrow_process.h"
#include "support/scratch_folder.h"

#ifndef _WIN32
#include <sys/mount.h>
#endif

namespace quarrow::downloads {
namespace {

#ifndef _WIN32

namespace fs = std::filesystem;
using test_support::ScratchFolder;

// The funds as 20,000 rows: a sheet part of about 1.5 MB, a workbook of 150 KB.
std::string many_funds_config_yaml() {
  test_support::demo_company();  // the DSN for the runs
  return test_support::config_yaml(
      test_support::NamedConfig{.name = "DEMO", .export_type = "excel"}.text(),
      {{"SQLQUERIES", "{FUND: \"WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 20000) "
                      "SELECT i AS FUND_ID, 'Fund number ' || i AS NAME FROM s\"}"}});
}

bool holds_text(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WorkbookRuns, AWorkbookCutShortIsTheDownloadsErrorAndTheEarlierOneStays) {
  ScratchFolder folder;
  folder.write("Config.yaml", many_funds_config_yaml());
  const auto first = test_support::run_quarrow_in(folder.path(), {"funds"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const std::string earlier = folder.read("SageFunds.xlsx");
  const std::vector<std::string> names = names_in(folder.path());

  // Files of 512 KB at most; SIGXFSZ ignored, so that a write past it fails.
  const auto run = test_support::run_program(
      {"/bin/bash", "-c", "trap '' XFSZ; ulimit -f 512; exec \"$0\" \"$@\"",
       base::utf8_of(test_support::built_program("quarrow")), "funds"},
      folder.path());
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  const std::string error = "Cannot insert new Sage Funds: Cannot write " + base::utf8_of(folder / "SageFunds.xlsx") +
                            ": its temporary data cannot be written: File too large\n";
  EXPECT_TRUE(holds_text(run.out, error)) << run.out;
  EXPECT_FALSE(holds_text(run.out, "Sage Funds download complete.")) << run.out;
  EXPECT_TRUE(holds_text(folder.read("Quarrow.log"), "| ERROR    | " + error));
  EXPECT_TRUE(folder.read("SageFunds.xlsx") == earlier);
  EXPECT_EQ(names_in(folder.path()), names);
}

// Every workbook in `folder` opens, and every part of it is well-formed XML
// (Python's zip and XML modules); the faults found, one a line.
std::string damaged_workbooks(const fs::path& folder) {
  const auto run = test_support::run_program(
      {"/usr/bin/python3", "-c",
       "import pathlib, sys, zipfile, xml.etree.ElementTree as ET\n"
       "for p in sorted(pathlib.Path(sys.argv[1]).glob('*.xlsx')):\n"
       "    try:\n"
       "        with zipfile.ZipFile(p) as z:\n"
       "            bad = z.testzip()\n"
       "            if bad: print(p.name, 'bad part', bad)\n"
       "            for n in z.namelist(): ET.fromstring(z.read(n))\n"
       "    except Exception as e: print(p.name, e)\n",
       base::utf8_of(folder)});
  return run.status == 0 ? run.out : "the check failed: " + run.err;
}

// The working folder and the system's temporary folder on a file system of
// 1 MB, far too small for the demo company's workbooks: each download either
// writes its workbook whole or fails with the reason; no workbook is cut
// short, nothing is left beside them.
TEST(WorkbookRuns, AFullDiskNeverGivesAWorkbookCutShort) {
  ScratchFolder disk;
  if (::mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "mounting a small file system needs root";
  test_support::demo_company();  // the DSN for the run
  std::string config =
      test_support::config_yaml(test_support::NamedConfig{.name = "DEMO", .export_type = "excel"}.text());
  {
    std::ofstream(disk.path() / "Config.yaml") << config;
  }
  // The system's temporary folder there too: no file of the run lies elsewhere.
  const auto run = test_support::run_quarrow_in(disk.path(), {"all"}, {{"TMPDIR", base::utf8_of(disk.path())}});
  const std::string damaged = damaged_workbooks(disk.path());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(disk.path()))
    if (entry.path().filename().string().starts_with("~")) left.push_back(entry.path().filename().string());
  ::umount2(disk.path().c_str(), MNT_DETACH);

  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_TRUE(holds_text(run.out, "No space left on device\n")) << run.out;
  EXPECT_TRUE(holds_text(run.out, "Sage Product download complete.")) << run.out;  // the first ones fit
  EXPECT_EQ(damaged, "");
  EXPECT_EQ(left, std::vector<std::string>{});
}

TEST(WorkbookRuns, NoSystemTemporaryFolderIsNeeded) {
  for (const char* tmpdir : {"/no/such/folder", ""}) {
    SCOPED_TRACE(tmpdir);
    ScratchFolder folder;
    folder.write("Config.yaml", many_funds_config_yaml());
    const auto run = test_support::run_quarrow_in(folder.path(), {"company"}, {{"TMPDIR", tmpdir}});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(holds_text(run.out, "Sage Company download complete.")) << run.out;
    EXPECT_TRUE(fs::exists(folder / "SageCompany.xlsx"));
  }
}

#endif

}  // namespace
}  // namespace quarrow::downloads
