/*
 * Prints message texts: print_and_log_message passes its second argument alone to print_line,
 * which gives it to the sink if one is set, else to stdout with a newline.
 */
#include "control/messages.h"

namespace quarrow::control {

// Placeholder until messages land.
Messages::Messages() = default;
Messages::~Messages() = default;
void Messages::print_and_log_message(std::string_view, std::string_view text) { print_line(text); }
void Messages::print_line(std::string_view text) {
  if (sink_) return sink_(text);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}
void Messages::set_console_sink(Sink sink) { sink_ = std::move(sink); }
void Messages::open_log(const std::filesystem::path&, LogLevel) {}

}  // namespace quarrow::control
