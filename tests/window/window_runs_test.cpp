// Runs from the window with the real activation and dispatcher, over the
// demo company: what the operator sees in the pane, and what is written.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "support/demo_company.h"
#include "support/scratch_folder.h"
#include "window_fixture.h"

namespace quarrow::window::testing_support {
namespace {

class WindowRuns : public WindowTest {
 protected:
  void SetUp() override {
    test_support::demo_company();  // the private data source, before the first ODBC call
    settings_.doc = run::parse_yaml(
        "DEFAULTCONFIG: DEMO\nFILTERDELETED: 'NO'\nFILTERCOMPLETED: 'NO'\nFILTERINACTIVE: 'NO'\n"
        "FILTERINVOICES: ''\nFILTERSOS: ''\nFILTERPOS: ''\nFILTERAUDITTRAIL: ''\nCSVQUOTES: ''\n"
        "LOADLOOKUPTABLE: lookup.xlsx\nSQLQUERIES: {PRICE: ''}\n"
        "CONFIGS:\n"
        "  DEMO: {DSN: SageDemo, UID: u, PWD: '', EXPORT_TYPE: sqlite, PREFIX: w_}\n"
        "  CSV: {DSN: SageDemo, UID: u, PWD: '', EXPORT_TYPE: CSV, PREFIX: c_}\n");
    run::read_required_settings(settings_);
    ctx_.currentpath = folder_.path();
    messages_.open_log(folder_ / "Quarrow.log", run::LogLevel::info);
    window_ = std::make_unique<OperatorWindow>(ctx_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  bool pane_has(const std::string& line) {
    const auto lines = pane();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  test_support::ScratchFolder folder_;
};

TEST_F(WindowRuns, TwoRunsActivateTheirConfigsAndAddUpTheirExports) {
  click("pr");
  click("Run");  // the default named config: the SQLite file w_Quarrow.db
  EXPECT_TRUE(pane_has("You selected type: prices"));
  EXPECT_TRUE(pane_has("Sage Price download starting..."));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "w_Quarrow.db"));
  // The window never creates ViewsToRun, so the views export reports its absence.
  const auto lines = pane();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("Cannot export from extra views: "); }));
  EXPECT_EQ(ctx_.outputcount, 1);

  click_config(1);
  EXPECT_TRUE(pane_has("Config changed to: CSV"));
  click("Run");
  EXPECT_TRUE(pane_has("You selected config: CSV"));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "c_SagePrices.csv"));
  EXPECT_EQ(ctx_.exporttype, "csv");
  EXPECT_EQ(ctx_.outputcount, 2);
  EXPECT_TRUE(pane().back().empty());  // "Sage data export complete" ends with its own line break

  // The log is written as ever, without the window's own lines, which are only printed.
  std::ifstream in(folder_ / "Quarrow.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("| INFO     | Sage Price download starting..."), std::string::npos);
  for (const char* printed : {"Config changed to: ", "You selected type: ", "You selected config: "})
    EXPECT_EQ(log.find(printed), std::string::npos) << printed;
}

}  // namespace
}  // namespace quarrow::window::testing_support
