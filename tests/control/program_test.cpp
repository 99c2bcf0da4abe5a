// The run control after start-up: the running time, main's paths and the dispatcher.
#include <gtest/gtest.h>

#include "base/failure.h"
#include "connect/activation.h"
#include "control/program.h"
#include "extras/extras_fixture.h"
#include "run_harness.h"

namespace quarrow::control {
namespace {

// A tie goes to the even neighbour: 0.5 gives "0.0", 1.5 and 2.5 both give "2.0". The text keeps
// one decimal although the value is whole, and -0.2 must not come out as "-0.0".
TEST(Program, RunningTimeRoundsHalfToEven) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},   {0.4, "0.0"},   {0.5, "0.0"},   {0.51, "1.0"}, {1.5, "2.0"},     {2.5, "2.0"},
      {3.5, "4.0"},   {12.0, "12.0"}, {12.6, "13.0"}, {59.49, "59.0"}, {86400.5, "86400.0"},
      {86401.5, "86402.0"}, {-0.2, "0.0"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(running_time_text(seconds), text) << seconds;
}

TEST(Program, WindowRunsWhenThereIsOne) {
  Harness h({});
  int runs = 0;
  run_main(h.plan, h.ctx, [&](const run::RunPlan&, run::RunContext& ctx) {
    ++runs;
    // Added through the context that run_main handed over, so the summary's count of 3 shows that
    // both use the same one.
    ctx.outputcount += 3;
  });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(h.lines, (std::vector<std::string>{"Quarrow version 2024.06.1 starting up...",
                                               "Program execution ended. Running time: 0.0 seconds",
                                               "Number of data exports run: 3"}));
  EXPECT_FALSE(h.messages.error_reported());
}

// Three arguments choose the window, and the empty WindowRunner stands for a build that has none.
// This counts as an error, yet the two closing lines still appear.
TEST(Program, BuildWithoutWindowSaysSoAndEndsWithTheSummary) {
  Harness h({"p", "LIVE", "x"});
  run_main(h.plan, h.ctx, WindowRunner());
  ASSERT_EQ(h.lines.size(), 4u);
  EXPECT_NE(h.lines[1].find("no operator window"), std::string::npos);
  EXPECT_EQ(h.lines[3], "Number of data exports run: 0");
  EXPECT_TRUE(h.messages.error_reported());
}

// run_main catches what the window throws, reports it in one line and goes on to the closing
// lines.
TEST(Program, FailureEscapingTheWindowIsReported) {
  Harness h({});
  run_main(h.plan, h.ctx, [](const run::RunPlan&, run::RunContext&) { throw Failure("the window broke"); });
  ASSERT_EQ(h.lines.size(), 4u);
  EXPECT_EQ(h.lines[1], "Processing stopped because of error the window broke");
  EXPECT_TRUE(h.lines[2].starts_with("Program execution ended. Running time: "));
}

TEST(Program, DispatcherWithoutDownloadsOrViews) {
  // None of these starts a download: the dispatcher writes its first and last lines and leaves the
  // export count at 0, even for a name that is no run type.
  for (const char* runtype : {"views", "nonsense", ""}) {
    Harness h({});
    h.plan.set_export_type("csv");
    h.plan.runtype = run::run_type_named(runtype);
    run_sage(h.plan, h.ctx);
    EXPECT_EQ(h.lines, (std::vector<std::string>{"Sage export starting...", "Sage data export complete\n"})) << runtype;
    EXPECT_EQ(h.ctx.outputcount, 0);
  }
}

// The window activates and runs like the command line but never creates the
// views registry: the export after its downloads fails, and the run completes.
TEST(Program, WindowRunDoesNotCreateTheViewsRegistry) {
  using namespace extras::test;
  WorkingFolder folder(config_yaml("w_"));
  Harness h({});
  h.plan.currentpath = folder.path();
  h.settings.doc = run::read_config_document(folder / "Config.yaml");
  // Needs the document loaded by the line above.
  run::read_required_settings(h.settings);
  int runs = 0;
  run_main(h.plan, h.ctx, [&](const run::RunPlan& window_plan, run::RunContext& ctx) {
    ++runs;
    // The window receives a const plan, so it works on a copy; the run type and the configuration
    // must both be in place before run_sage.
    run::RunPlan plan = window_plan;
    plan.runtype = run::run_type_named("taxcodes");
    connect::load_config(plan, ctx, "DEMO");
    run_sage(plan, ctx);
  });
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(has_line(h.lines, "Sage TaxCodes download complete. Processed 100 records.")) << h.lines.size();
  auto at = std::find(h.lines.begin(), h.lines.end(), "SQLite Views download starting...");
  ASSERT_NE(at, h.lines.end());
  // Guarantees that at[1] and at[2] exist.
  ASSERT_GE(h.lines.end() - at, 3);
  EXPECT_EQ(at[1], "Cannot export from extra views: no such table: ViewsToRun");
  EXPECT_EQ(at[2], "Sage data export complete\n");
  // The downloaded table is the only one in the database, so the failed export left no registry
  // behind. The "w_" in the file name is the prefix given to config_yaml above.
  EXPECT_EQ(tables(folder / "w_Quarrow.db"), std::vector<std::string>{"text:SageTaxCodes"});
}

}  // namespace
}  // namespace quarrow::control

