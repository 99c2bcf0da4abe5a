// `quarrow all` through the quirk driver (tests/readers/quirk_driver): with
// each quirk of a real driver, the run writes and says what a run through
// the SQLite ODBC driver itself does; a fetch that fails in the middle of a
// table fails its download with the driver's text, and nothing of it is
// written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/config_yaml.h"
#include "support/demo_company.h"
#include "support/paths.h"
#include "support/output_dump.h"
#include "support/quarrow_process.h"
#include "support/scratch_folder.h"

namespace quarrow::readers {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchFolder;

constexpr const char* kWideRefused =
    "The data source's driver refuses texts as wide characters ([HY003] [Quirks]Program type out of range): this "
    "connection reads them as 8-bit characters.";

struct QuirkRunOutputs {
  int status = 0;
  std::vector<std::string> console;
  std::vector<std::string> log;  // the texts of its Debug records
  std::map<std::string, std::string> files;  // name: bytes, or the dump of a database
};

QuirkRunOutputs run_all_with_quirk(const std::string& quirk, const std::string& exporttype,
                                   const std::string& readers, test_support::SettingChanges changes = {}) {
  changes.insert(changes.begin(), {"LOGLEVEL", "DEBUG"});
  const std::string dsn = test_support::demo_company().dsn + (quirk.empty() ? "" : "Quirks");
  ScratchFolder folder;
  folder.write("Config.yaml",
               test_support::config_yaml(test_support::NamedConfig{.name = "DEMO", .export_type = exporttype,
                                                                   .more = {{"READERS", readers}}, .dsn = dsn}
                                             .text(),
                                         changes));
  const auto run = test_support::run_quarrow_in(folder.path(), {"all"}, {{"QUARROW_TEST_DRIVER_QUIRK", quirk}});
  QuirkRunOutputs o{run.status, test_support::comparable_lines(run.out, folder.path(), false), {}, {}};
  for (const std::string& record : test_support::lines_of(folder.read("Quarrow.log")))
    if (const size_t at = record.find(" | DEBUG    | "); at != std::string::npos) o.log.push_back(record.substr(at + 14));
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    if (name == "Config.yaml" || name == "Quarrow.log" || entry.is_directory()) continue;
    o.files[name] = name.ends_with(".db") ? test_support::sqlite_dump(entry.path()) : folder.read(name);
  }
  return o;
}

class QuirkRuns : public ::testing::Test {
 protected:
  void SetUp() override {
if (!test_support::quirk_driver()) GTEST_SKIP() << "the quirk driver is not built here";
  }
};

TEST_F(QuirkRuns, EveryQuirkWritesAndSaysWhatThePlainDriverDoes) {
  for (const char* exporttype : {"sqlite", "csv"}) {
    for (const char* readers : {"1", "4"}) {
      SCOPED_TRACE(std::string(exporttype) + " at READERS " + readers);
      const QuirkRunOutputs plain = run_all_with_quirk("", exporttype, readers);
      ASSERT_EQ(plain.status, 0);
      ASSERT_GT(plain.files.size(), 1u);
      for (const char* quirk :
           {"unwritten-indicators", "no-wide-characters", "no-row-arrays", "row-arrays-of-7", "no-total"}) {
        SCOPED_TRACE(quirk);
        QuirkRunOutputs quirky = run_all_with_quirk(quirk, exporttype, readers);
        EXPECT_EQ(quirky.status, 0);
        EXPECT_TRUE(quirky.files == plain.files);
        // The refusal of wide characters: a Debug line in the log once per
        // connection that met it, never on the console.
        const auto noted = std::count(quirky.log.begin(), quirky.log.end(), kWideRefused);
        if (std::string(quirk) == "no-wide-characters") {
          EXPECT_GE(noted, 1);
          EXPECT_LE(noted, std::stoi(readers));
        } else {
          EXPECT_EQ(noted, 0);
        }
        EXPECT_EQ(quirky.console, plain.console);
      }
    }
  }
}

TEST_F(QuirkRuns, AFetchFailingMidTableFailsItsDownloadWithTheDriversText) {
  const QuirkRunOutputs plain = run_all_with_quirk("", "csv", "1");
  for (const char* readers : {"1", "4"}) {
    SCOPED_TRACE(readers);
    const QuirkRunOutputs failed = run_all_with_quirk("fetch-fails:08S01", "csv", readers);
    EXPECT_EQ(failed.status, 1);
    // Every table of more than its first rows fails, and its download with it.
    const std::string text = "[08S01] [Quirks]The connection to the data source was lost";
    const auto errors = std::count_if(failed.console.begin(), failed.console.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
    EXPECT_GT(errors, 10);
    EXPECT_NE(std::find(failed.console.begin(), failed.console.end(), "in the middle of a table."),
              failed.console.end());
    for (const auto& [name, bytes] : failed.files) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(plain.files.contains(name));
      EXPECT_TRUE(bytes == plain.files.at(name));  // only downloads whose tables are all read
    }
    EXPECT_LT(failed.files.size(), plain.files.size());
  }
}

// A driver without parameters gets each threshold as a literal: the rows are
// those of the bound threshold; one that could end a literal early is
// refused at activation, naming its key, and the downloads it filters fail.
TEST_F(QuirkRuns, ADriverWithoutParametersGetsThresholdsAsLiteralsOrNotAtAll) {
  const test_support::SettingChanges plain_thresholds = {
      {"FILTERINVOICES", "'100'"}, {"FILTERSOS", "'50'"}, {"FILTERAUDITTRAIL", "'200'"}};
  for (const char* readers : {"1", "4"}) {
    SCOPED_TRACE(readers);
    const QuirkRunOutputs bound = run_all_with_quirk("", "csv", readers, plain_thresholds);
    const QuirkRunOutputs literal = run_all_with_quirk("no-parameters", "csv", readers, plain_thresholds);
    EXPECT_EQ(literal.status, 0);
    EXPECT_TRUE(literal.files == bound.files);
    EXPECT_EQ(literal.console, bound.console);

    const test_support::SettingChanges quoted = {{"FILTERSOS", "\"50' OR ''='\""}};
    const QuirkRunOutputs refused = run_all_with_quirk("no-parameters", "csv", readers, quoted);
    EXPECT_EQ(refused.status, 1);
    const std::string warning = "FILTERSOS holds a quote, a backslash or a control character, and the data source's "
                                "driver takes no parameters: the threshold is not sent, and the downloads it filters fail";
    EXPECT_EQ(std::count(refused.console.begin(), refused.console.end(), warning), 1);
    const auto failed = std::find_if(refused.console.begin(), refused.console.end(), [](const std::string& line) {
      return line.starts_with("Cannot insert new Sage ") && line.find("FILTERSOS holds a quote") != std::string::npos;
    });
    EXPECT_NE(failed, refused.console.end());
    EXPECT_FALSE(refused.files.contains("SageSalesOrderHeaders.csv"));
    EXPECT_TRUE(refused.files.contains("SageInvoiceHeaders.csv"));
    // Bound, the same threshold is a value like any other.
    const QuirkRunOutputs as_value = run_all_with_quirk("", "csv", readers, quoted);
    EXPECT_EQ(as_value.status, 0);
    EXPECT_TRUE(as_value.files.contains("SageSalesOrderHeaders.csv"));
  }
}

}  // namespace
}  // namespace quarrow::readers
