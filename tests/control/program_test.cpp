// The run control after start-up: the running time, main's paths and the dispatcher.
#include <gtest/gtest.h>

#include "base/failure.h"
#include "control/program.h"
#include "run_harness.h"

namespace quarrow::control {
namespace {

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
  h.ctx.canrun = false;
  run_main(h.ctx, [&](run::RunContext& ctx) {
    ++runs;
    EXPECT_TRUE(ctx.canrun);
    ctx.outputcount += 3;
  });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(h.lines, (std::vector<std::string>{"Quarrow version 2024.06.1 starting up...",
                                               "Program execution ended. Running time: 0.0 seconds",
                                               "Number of data exports run: 3"}));
  EXPECT_FALSE(h.messages.error_reported());
}

TEST(Program, BuildWithoutWindowSaysSoAndEndsWithTheSummary) {
  Harness h({"p", "LIVE", "x"});
  run_main(h.ctx, WindowRunner());
  ASSERT_EQ(h.lines.size(), 4u);
  EXPECT_NE(h.lines[1].find("no operator window"), std::string::npos);
  EXPECT_EQ(h.lines[3], "Number of data exports run: 0");
  EXPECT_TRUE(h.messages.error_reported());
}

TEST(Program, FailureEscapingTheWindowIsReported) {
  Harness h({});
  run_main(h.ctx, [](run::RunContext&) { throw Failure("the window broke"); });
  ASSERT_EQ(h.lines.size(), 4u);
  EXPECT_EQ(h.lines[1], "Processing stopped because of error the window broke");
  EXPECT_TRUE(h.lines[2].starts_with("Program execution ended. Running time: "));
}

TEST(Program, DispatcherWithoutDownloadsOrViews) {
  for (const char* runtype : {"views", "nonsense", ""}) {
    Harness h({});
    h.ctx.exporttype = "csv";
    h.ctx.runtype = run::run_type_named(runtype);
    run_sage(h.ctx);
    EXPECT_EQ(h.lines, (std::vector<std::string>{"Sage export starting...", "Sage data export complete\n"})) << runtype;
    EXPECT_EQ(h.ctx.outputcount, 0);
  }
}

}  // namespace
}  // namespace quarrow::control
