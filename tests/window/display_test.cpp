// The program started for its window where no display can be had: it says
// so in an Error line and ends with its summary and exit status 1, rather
// than being ended by Qt.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/config_yaml.h"
#include "support/quarrow_process.h"
#include "support/scratch_folder.h"

namespace quarrow::window {
namespace {

using test_support::EnvironmentChanges;

// A display number that no X server on this machine serves.
std::string unserved_display() {
  // Both the socket and the lock file must be absent, because either one can belong to a server
  // that runs or is starting. Numbers 99 to 998 are tried in turn.
  for (int n = 99; n < 999; ++n) {
    const std::string number = std::to_string(n);
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + number) && !std::filesystem::exists("/tmp/.X" + number + "-lock"))
      return ":" + number;
  }
  // This marks the test as failed but does not leave the function, so a string still has to be
  // returned.
  ADD_FAILURE() << "every display number is taken";
  return ":99";
}

TEST(WindowWithoutDisplay, IsAnErrorAndTheProgramEndsWithItsSummary) {
  const std::string display = unserved_display();
  const std::string not_answering = "The operator window needs a display; the X display " + display +
                                    " does not answer. Give a run type on the command line instead";
  const std::string none = "The operator window needs a display; none was found (DISPLAY is not set). "
                           "Give a run type on the command line instead";
  struct Case {
    EnvironmentChanges environment;
    std::string error;
  };
  // Each case sets or removes all three variables, so the session the tests run in cannot offer Qt
  // another display. Naming xcb outright must give the same message as leaving the platform open.
  const std::vector<Case> cases{
      {{{"DISPLAY", display}, {"QT_QPA_PLATFORM", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}, not_answering},
      {{{"DISPLAY", display}, {"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", std::nullopt}}, not_answering},
      {{{"DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // A new folder for each case keeps an earlier case's log line from satisfying the search at
    // the end.
    test_support::ScratchFolder folder;
    folder.write("Config.yaml", test_support::config_yaml(
                                    test_support::NamedConfig{.name = "DEMO", .export_type = "sqlite"}.text(),
                                    {{"CSVQUOTES", "''"}}));
    const test_support::QuarrowRun r = test_support::run_quarrow_in(folder.path(), {}, c.environment);
    EXPECT_EQ(r.status, 1);
    // Qt's own complaints about a display go to standard error, so nothing may appear there.
    EXPECT_EQ(r.err, "");
    const auto out = test_support::lines_of(r.out);
    ASSERT_EQ(out.size(), 5u) << r.out;
    EXPECT_EQ(out[0], "Quarrow version 2024.06.1 starting up...");
    EXPECT_EQ(out[1], "Quarrow process starting...");
    EXPECT_EQ(out[2], c.error);
    // The time must be whole seconds written with ".0": "0.0 seconds" matches, "0.5 seconds" does
    // not.
    EXPECT_TRUE(std::regex_match(out[3], std::regex(R"(Program execution ended. Running time: \d+\.0 seconds)")));
    EXPECT_EQ(out[4], "Number of data exports run: 0");
    EXPECT_NE(folder.read("Quarrow.log").find("| ERROR    | " + c.error), std::string::npos);
  }
}

}  // namespace
}  // namespace quarrow::window
