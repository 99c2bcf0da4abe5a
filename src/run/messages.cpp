#include "run/messages.h"

#include <array>

#include <fmt/format.h>

#include "base/failure.h"
#include "base/utf8.h"

namespace quarrow::run {
namespace {

struct ThresholdName {
  std::string_view name;
  LogLevel threshold;
};

// CRITICAL and FATAL map to none (100), which lies above error (40), so with them even errors stay
// out of the log. Names are matched exactly, so the caller must pass them in upper case.
constexpr std::array<ThresholdName, 8> kThresholdNames{{
    {"NOTSET", LogLevel::debug},
    {"DEBUG", LogLevel::debug},
    {"INFO", LogLevel::info},
    {"WARNING", LogLevel::warning},
    {"WARN", LogLevel::warning},
    {"ERROR", LogLevel::error},
    {"CRITICAL", LogLevel::none},
    {"FATAL", LogLevel::none},
}};

constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

LogLevel threshold_of_name(std::string_view name) {
  for (const auto& t : kThresholdNames)
    if (t.name == name) return t.threshold;
  throw Failure("Unknown log level: '" + std::string(name) + "' (LOGLEVEL may be NOTSET, DEBUG, INFO, WARNING, ERROR or CRITICAL)");
}

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "DEBUG";
    case LogLevel::info: return "INFO";
    case LogLevel::warning: return "WARNING";
    case LogLevel::error: return "ERROR";
    case LogLevel::none: return "CRITICAL";
  }
  return "INFO";
}

std::string format_log_line(std::string_view local_time, LogLevel level, std::string_view text) {
  return fmt::format("{} | {:<8} | {}", local_time, level_name(level), text);
}

std::string log_time_text(const base::LocalTime& t) {
  std::string_view month = t.month >= 1 && t.month <= 12 ? kMonths[size_t(t.month - 1)] : "???";
  return fmt::format("{:02}-{}-{:02} {:02}:{:02}:{:02}", t.day, month, t.year % 100, t.hour, t.minute, t.second);
}

std::string utf8_or_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The loop has no step of its own: next_code_point moves i past what it read, and `at` remembers
  // where that began. A valid sequence is copied from `at` up to i; a stray byte 0xFF becomes the
  // four characters \xff.
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    if (base::next_code_point(text, i) < 0)
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[at]));
    else
      out.append(text.substr(at, i - at));
  }
  return out;
}

Messages::Messages() = default;
Messages::~Messages() = default;

void Messages::open_log(const std::filesystem::path& path, LogLevel threshold) {
  std::error_code error;
  // Opened into a local first, so a failure leaves the current log and its threshold as they were;
  // follow_log relies on this.
  base::File f = base::open_file(path, base::FileMode::append, error);  // text mode: the platform's line ending
  if (!f) throw Failure("cannot open the log file " + base::utf8_of(path) + ": " + error.message());
  log_ = std::move(f);
  threshold_ = threshold;
  log_failure_told_ = false;
}

void Messages::follow_log(const std::filesystem::path& path) {
  if (log_ && !base::is_file_at(log_.get(), path)) open_log(path, threshold_);
}

void Messages::print_and_log_message(LogLevel level, std::string_view text) {
  if (level != LogLevel::debug) to_console(text, level);
  if (level == LogLevel::error) error_reported_ = true;
  to_log(level, text);
}

void Messages::print_line(std::string_view text) { to_console(text, std::nullopt); }

void Messages::set_console_sink(Sink sink) {
  // An empty Sink wrapped in the lambda would make sink_ look set, and the next line printed would
  // throw std::bad_function_call.
  if (!sink) {
    sink_ = nullptr;
    return;
  }
  sink_ = [sink = std::move(sink)](std::string_view line, std::optional<LogLevel>) { sink(line); };
}

void Messages::set_level_console_sink(LevelSink sink) { sink_ = std::move(sink); }

void Messages::to_console(std::string_view text, std::optional<LogLevel> level) {
  if (sink_) {
    sink_(text, level);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Messages::to_log(LogLevel level, std::string_view text) {
  if (!log_ || level < threshold_) return;
  // One record per line of the text, each with the time and level of the
  // message; a line break that ends the text leaves an empty line after it.
  const std::string time = log_time_text(base::local_time_now());
  // The records of one message are gathered here and written in one call. "a\r\nb" gives two
  // records, a and b; an empty text gives one record with nothing after the level.
  std::string line;
  for (std::string_view rest = text;;) {
    const size_t end = rest.find_first_of("\r\n");
    line += format_log_line(time, level, utf8_or_escaped(rest.substr(0, end)));
    line += '\n';
    if (end == std::string_view::npos) break;
    // Takes "\r\n" as one break; a lone "\r" or "\n" counts as a break too.
    rest.remove_prefix(end + (rest.substr(end, 2) == "\r\n" ? 2 : 1));
    if (rest.empty()) {
      line += '\n';
      break;
    }
  }
  // The flush brings a failure to light with the message that caused it, not at some later write.
  if (std::fwrite(line.data(), 1, line.size(), log_.get()) != line.size() || std::fflush(log_.get()) != 0) {
    if (!log_failure_told_) {
      // Goes straight to stderr, since print_and_log_message would lead back into this failing
      // write.
      std::string notice = "A message could not be written to the log file: " + base::last_system_error_text() + "\n";
      std::fwrite(notice.data(), 1, notice.size(), stderr);
      log_failure_told_ = true;
    }
    // Clears the stream's error state, so the next message is tried afresh.
    std::clearerr(log_.get());
  }
}

}  // namespace quarrow::run
