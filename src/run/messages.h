#pragma once
// Messages: the one way the system reports. print_and_log_message writes the
// text and a line break to the console sink, then hands it to the log at its
// level. Levels are LogLevel values everywhere; their words exist only here
// (the log's level column) and where LOGLEVEL is read (threshold_of_name).
// A Debug message is the system's own note for whoever reads the log (why a
// table is read whole, what a driver refused): it goes to the log alone, so
// the console and the window's pane show the same lines whatever the
// connections and the driver.
// print_line writes to the console sink only, never to the log. The log
// keeps one record per line: each line of a text that holds line breaks is a
// record of its own, with the time and level of the message.
// The console sink is standard output until the operator window replaces it
// with its output pane; a sink may also hear each line's record level.
// The log is written in UTF-8, which the system takes as its code page on
// every platform; a byte that is not part of valid UTF-8 is written as a
// \xNN escape, so the log always reads as UTF-8.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/platform.h"

namespace quarrow::run {

// The level of a message (debug to error), or a log's threshold (any of
// them; none lets no message in).
enum class LogLevel { debug = 10, info = 20, warning = 30, error = 40, none = 100 };

// The threshold named by a LOGLEVEL value (upper-cased): NOTSET, DEBUG, INFO,
// WARNING/WARN, ERROR, CRITICAL/FATAL. Throws quarrow::Failure for any other name.
LogLevel threshold_of_name(std::string_view name);

// The name of a record level as the log writes it: DEBUG, INFO, WARNING, ERROR.
std::string_view level_name(LogLevel level);

// "05-Jun-24 14:03:07 | INFO     | text"
std::string format_log_line(std::string_view local_time, LogLevel level, std::string_view text);

// The log file's time field, "05-Jun-24 14:03:07", with English month names.
std::string log_time_text(const base::LocalTime& t);

// The text as UTF-8: valid sequences unchanged, every other byte as \xNN.
std::string utf8_or_escaped(std::string_view text);

class Messages {
 public:
  using Sink = std::function<void(std::string_view line)>;  // line without its line break
  // A line and its record level; no level for a line that is only printed.
  using LevelSink = std::function<void(std::string_view line, std::optional<LogLevel> level)>;

  Messages();
  ~Messages();
  Messages(const Messages&) = delete;
  Messages& operator=(const Messages&) = delete;

  // Opens (appends to) the log file; records below `threshold` are not written.
  // Throws quarrow::Failure when the file cannot be opened.
  void open_log(const std::filesystem::path& path, LogLevel threshold);

  // When a log is open and is no longer the file at `path` (another process
  // has renamed it and made a new one in its place), opens `path` in its
  // place, as open_log does, with the same threshold. Throws quarrow::Failure
  // when it cannot be opened; the earlier file then stays the log.
  void follow_log(const std::filesystem::path& path);

  // REQUIRES: level is not LogLevel::none.
  void print_and_log_message(LogLevel level, std::string_view text);
  void print_line(std::string_view text);

  // Replaces the console; an empty sink restores standard output.
  void set_console_sink(Sink sink);
  void set_level_console_sink(LevelSink sink);

  // Whether any message of level ERROR was reported (for the exit status).
  bool error_reported() const { return error_reported_; }

 private:
  void to_console(std::string_view text, std::optional<LogLevel> level);
  void to_log(LogLevel level, std::string_view text);
  LevelSink sink_;
  base::File log_;
  LogLevel threshold_ = LogLevel::info;
  bool error_reported_ = false;
  bool log_failure_told_ = false;  // a failed record was told of on stderr (once per log)
};

}  // namespace quarrow::run
