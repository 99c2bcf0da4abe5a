#include "run/messages.h"

#include <array>

#include <fmt/format.h>

#include "base/failure.h"
#include "base/text_case.h"

namespace quarrow::run {
namespace {

struct LevelWord {
  std::string_view word;  // lower case
  LogLevel level;
};

constexpr std::array<LevelWord, 3> kLevelWords{{
    {"error", LogLevel::error},
    {"warning", LogLevel::warning},
    {"debug", LogLevel::debug},
}};

struct ThresholdName {
  std::string_view name;
  LogLevel threshold;
};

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

// The length of the valid UTF-8 sequence at the start of `s`, or 0.
size_t utf8_sequence_length(std::string_view s) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  size_t length = b0 >= 0xC2 && b0 <= 0xDF ? 2 : b0 >= 0xE0 && b0 <= 0xEF ? 3 : b0 >= 0xF0 && b0 <= 0xF4 ? 4 : 0;
  if (length == 0 || s.size() < length) return 0;
  for (size_t i = 1; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  unsigned char b1 = byte(1);
  if (b0 == 0xE0 && b1 < 0xA0) return 0;  // overlong
  if (b0 == 0xED && b1 > 0x9F) return 0;  // surrogates
  if (b0 == 0xF0 && b1 < 0x90) return 0;  // overlong
  if (b0 == 0xF4 && b1 > 0x8F) return 0;  // beyond U+10FFFF
  return length;
}

}  // namespace

LogLevel level_of_word(std::string_view word) {
  std::string lower = base::lower_case(word);
  for (const auto& w : kLevelWords)
    if (w.word == lower) return w.level;
  return LogLevel::info;
}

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
  while (!text.empty()) {
    size_t length = utf8_sequence_length(text);
    if (length == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[0]));
      length = 1;
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

Messages::Messages() = default;
Messages::~Messages() = default;

void Messages::open_log(const std::filesystem::path& path, LogLevel threshold) {
#ifdef _WIN32
  std::FILE* f = _wfopen(path.c_str(), L"a");
#else
  std::FILE* f = std::fopen(path.c_str(), "a");  // text mode: the platform's line ending
#endif
  if (!f) throw Failure("cannot open the log file " + base::utf8_of(path) + ": " + base::last_system_error_text());
  log_.reset(f);
  threshold_ = threshold;
}

void Messages::print_and_log_message(std::string_view level_word, std::string_view text) {
  to_console(text);
  LogLevel level = level_of_word(level_word);
  if (level == LogLevel::error) error_reported_ = true;
  to_log(level, text);
}

void Messages::print_line(std::string_view text) { to_console(text); }

void Messages::set_console_sink(Sink sink) { sink_ = std::move(sink); }

void Messages::to_console(std::string_view text) {
  if (sink_) {
    sink_(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Messages::to_log(LogLevel level, std::string_view text) {
  if (!log_ || level < threshold_) return;
  std::string line = format_log_line(log_time_text(base::local_time_now()), level, utf8_or_escaped(text));
  line += '\n';
  if (std::fwrite(line.data(), 1, line.size(), log_.get()) != line.size() || std::fflush(log_.get()) != 0) {
    std::string notice = "A message could not be written to the log file: " + base::last_system_error_text() + "\n";
    std::fwrite(notice.data(), 1, notice.size(), stderr);
    std::clearerr(log_.get());
  }
}

}  // namespace quarrow::run
