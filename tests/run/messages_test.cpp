// Messages: log levels, the log line, the console sink.
#include <gtest/gtest.h>

#include <regex>

#include "base/failure.h"
#include "run/messages.h"
#include "support/quarrow_process.h"
#include "support/scratch_folder.h"

namespace quarrow::run {
namespace {

using quarrow::test_support::lines_of;
using quarrow::test_support::ScratchFolder;

TEST(Messages, LogLevelNamesAndWhatTheyLetIn) {
  // Each flag tells whether a record of that level passes the threshold that the name gives.
  struct Case {
    const char* name;
    bool debug, info, warning, error;
  };
  // NOTSET lets in what DEBUG does, WARN what WARNING does and FATAL what CRITICAL does. The last
  // two set a threshold above error, so none of the four levels passes.
  const Case cases[] = {
      {"NOTSET", true, true, true, true},      {"DEBUG", true, true, true, true},
      {"INFO", false, true, true, true},       {"WARNING", false, false, true, true},
      {"WARN", false, false, true, true},      {"ERROR", false, false, false, true},
      {"CRITICAL", false, false, false, false}, {"FATAL", false, false, false, false},
  };
  for (const auto& c : cases) {
    LogLevel t = threshold_of_name(c.name);
    // The comparison relies on the order of LogLevel: debug, info, warning, error, from low to
    // high.
    EXPECT_EQ(LogLevel::debug >= t, c.debug) << c.name;
    EXPECT_EQ(LogLevel::info >= t, c.info) << c.name;
    EXPECT_EQ(LogLevel::warning >= t, c.warning) << c.name;
    EXPECT_EQ(LogLevel::error >= t, c.error) << c.name;
  }
  // Names must match exactly, in capitals and without spaces around them; log_level_name is what
  // puts the setting into capitals beforehand.
  for (const char* name : {"VERBOSE", "debug", "", "INFO "}) {
    try {
      threshold_of_name(name);
      ADD_FAILURE() << "accepted " << name;
    } catch (const Failure& f) {
      // The failure quotes the name as given, so the space in 'INFO ' can be seen and an empty
      // name shows as ''.
      EXPECT_NE(std::string(f.what()).find("'" + std::string(name) + "'"), std::string::npos) << f.what();
    }
  }
}

TEST(Messages, LogLineFormat) {
  base::LocalTime t{2024, 6, 5, 14, 3, 7};
  EXPECT_EQ(format_log_line(log_time_text(t), LogLevel::info, "Sage export starting..."),
            "05-Jun-24 14:03:07 | INFO     | Sage export starting...");
  // Level names are padded to eight characters so that the texts line up: WARNING takes one space
  // and INFO four, before the space that belongs to the bar.
  EXPECT_EQ(format_log_line("x", LogLevel::warning, "w"), "x | WARNING  | w");
  EXPECT_EQ(format_log_line("x", LogLevel::error, ""), "x | ERROR    | ");
  EXPECT_EQ(format_log_line("x", LogLevel::debug, "d"), "x | DEBUG    | d");
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The time is written from its fields without a check of the calendar, so day 31 serves for
  // every month. The year keeps two digits, 2009 giving 09.
  for (int m = 1; m <= 12; ++m)
    EXPECT_EQ(log_time_text({2009, m, 31, 0, 0, 59}), std::string("31-") + months[m - 1] + "-09 00:00:59");
}

TEST(Messages, LogTextIsUtf8WithOtherBytesEscaped) {
  // Valid sequences of two, three and four bytes pass unchanged. In anything else each byte
  // becomes \x and two small hex digits, so the log stays valid UTF-8 and the original bytes can
  // still be read from it.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"Caf\xE9", "Caf\\xe9"},            // a Latin-1 byte
      {"\xC3", "\\xc3"},                  // a cut sequence
      {"\xC0\xAF", "\\xc0\\xaf"},         // overlong
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},  // a surrogate
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_or_escaped(in), out) << in;
}

TEST(Messages, ConsoleShowsAllButDebugAndLogOnlyItsLevel) {
  ScratchFolder folder;
  std::vector<std::string> console;
  {
    // This scope ends the life of m before the log is read, so the checks do not depend on when
    // records reach the file.
    Messages m;
    m.set_console_sink([&](std::string_view line) { console.emplace_back(line); });
    // The threshold holds for the log alone: the console still shows the info lines, and a debug
    // message would stay off it at any log level.
    m.open_log(folder / "Quarrow.log", threshold_of_name("WARNING"));
    m.print_and_log_message(LogLevel::info, "an info");
    m.print_and_log_message(LogLevel::debug, "a debug");
    m.print_and_log_message(LogLevel::warning, "a warning");
    // A warning does not count as a reported error. The check after the scope's last message shows
    // that the mark, once set by an error, outlasts later messages.
    EXPECT_FALSE(m.error_reported());
    m.print_line("console only");
    m.print_and_log_message(LogLevel::error, "an error");
    m.print_and_log_message(LogLevel::info, "complete\n");
    EXPECT_TRUE(m.error_reported());
  }
  EXPECT_EQ(console, (std::vector<std::string>{"an info", "a warning", "console only", "an error", "complete\n"}));
  const auto log = lines_of(folder.read("Quarrow.log"));
  // Two records: the warning and the error. The info messages lie below WARNING, and print_line
  // does not write to the log. Fatal, because the checks below index both lines.
  ASSERT_EQ(log.size(), 2u);
  const std::regex line(R"(\d\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d\d \d\d:\d\d:\d\d \| (WARNING |ERROR   ) \| .*)");
  EXPECT_TRUE(std::regex_match(log[0], line)) << log[0];
  EXPECT_TRUE(log[0].ends_with("| WARNING  | a warning"));
  EXPECT_TRUE(log[1].ends_with("| ERROR    | an error"));
}

TEST(Messages, LevelSinkHearsEachLinesRecordLevel) {
  Messages m;
  std::vector<std::pair<std::string, std::optional<LogLevel>>> console;
  // The line arrives as a view, so it is copied into a string to be kept after the call.
  m.set_level_console_sink([&](std::string_view line, std::optional<LogLevel> level) { console.emplace_back(line, level); });
  m.print_and_log_message(LogLevel::info, "an info");
  m.print_and_log_message(LogLevel::error, "an error");
  m.print_line("console only");
  m.print_and_log_message(LogLevel::warning, "a warning");
  using Line = std::pair<std::string, std::optional<LogLevel>>;
  EXPECT_EQ(console, (std::vector<Line>{{"an info", LogLevel::info}, {"an error", LogLevel::error},
                                        {"console only", std::nullopt}, {"a warning", LogLevel::warning}}));
  // An empty sink also takes the place of the level sink set above. On standard output the line
  // gets a line break, which the sinks are not given.
  m.set_console_sink({});  // standard output again
  ::testing::internal::CaptureStdout();
  m.print_line("out");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "out\n");
}

TEST(Messages, MessageEndingWithLineBreakLeavesAnEmptyLogLine) {
  ScratchFolder folder;
  {
    Messages m;
    m.set_console_sink([](std::string_view) {});
    m.open_log(folder / "Quarrow.log", LogLevel::debug);
    m.print_and_log_message(LogLevel::info, "Sage data export complete\n");
    m.print_and_log_message(LogLevel::info, "next");
  }
  const auto log = lines_of(folder.read("Quarrow.log"));
  // Two messages make three lines: the break at the end of the first leaves an empty line without
  // time or level.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(log[0].ends_with("| INFO     | Sage data export complete"));
  EXPECT_EQ(log[1], "");
  EXPECT_TRUE(log[2].ends_with("| INFO     | next"));
}

// A driver's failure text of several lines: each line a record of its own,
// with the message's time and level, whatever its line breaks.
TEST(Messages, EveryLineOfAMessageIsARecordWithItsTimeAndLevel) {
  ScratchFolder folder;
  {
    Messages m;
    m.set_console_sink([](std::string_view) {});
    m.open_log(folder / "Quarrow.log", LogLevel::debug);
    // The breaks are \n, then \r\n as one, then a lone \r that ends an empty line, then the
    // closing \n. That makes four records and one bare empty line, and the next message is the
    // sixth line.
    m.print_and_log_message(LogLevel::error, "[08S01] lost\nin the middle;\r\n\rthen\n");
    m.print_and_log_message(LogLevel::debug, "next");
  }
  const auto log = lines_of(folder.read("Quarrow.log"));
  ASSERT_EQ(log.size(), 6u);
  // A time such as 05-Jun-24 14:03:07 is 18 characters long. The four records must share it, while
  // the later debug message may already have another second.
  const std::string time = log[0].substr(0, 18);
  const char* texts[] = {"[08S01] lost", "in the middle;", "", "then"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(log[i], time + " | ERROR    | " + texts[i]) << i;
  EXPECT_EQ(log[4], "");
  EXPECT_TRUE(log[5].ends_with(" | DEBUG    | next")) << log[5];
}

// A log that cannot be written (a full disk) is told of once, not at every record.
TEST(Messages, UnwritableLogRecordIsNoticedOnceAndTheProgramGoesOn) {
  // /dev/full is a Linux device that opens normally but fails each write as if the disk were full;
  // the test is skipped where it does not exist.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  Messages m;
  std::vector<std::string> console;
  m.set_console_sink([&](std::string_view line) { console.emplace_back(line); });
  m.open_log("/dev/full", LogLevel::debug);
  ::testing::internal::CaptureStderr();
  m.print_and_log_message(LogLevel::error, "lost record");
  m.print_and_log_message(LogLevel::info, "second");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("A message could not be written to the log file: ")) << err;
  // The phrase starts at position 10, after "A message ". The first find from there and the last
  // one agree only if it occurs once.
  EXPECT_EQ(err.find("could not be written", 10), err.rfind("could not be written")) << "said more than once: " << err;
  // The console gets both messages although neither could be logged, and the error still counts as
  // reported.
  EXPECT_EQ(console, (std::vector<std::string>{"lost record", "second"}));
  EXPECT_TRUE(m.error_reported());
}

TEST(Messages, UnopenableLogFails) {
  ScratchFolder folder;
  Messages m;
  // open_log does not create the missing folder; it throws, unlike a failed write, which only
  // leaves a note.
  EXPECT_THROW(m.open_log(folder / "missing" / "Quarrow.log", LogLevel::info), Failure);
}

}  // namespace
}  // namespace quarrow::run
