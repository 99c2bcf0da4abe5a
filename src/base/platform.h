#pragma once
// The few calls that differ between Windows and POSIX systems: local time,
// the text of the last system error, paths as UTF-8 text, and a rename that
// never replaces an existing entry.
#include <filesystem>
#include <string>

namespace quarrow::base {

struct LocalTime {
  int year = 0;    // e.g. 2024
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;
  int second = 0;
};

LocalTime local_time_now();

// The text of errno (or, for Windows calls, of GetLastError) as it stands now.
std::string last_system_error_text();

// A path as UTF-8 text, and back.
std::string utf8_of(const std::filesystem::path& path);
std::filesystem::path path_of_utf8(std::string_view text);

// Whether the error output is a terminal (where a progress line may be redrawn).
bool error_output_is_terminal();

// Moves `from` to `to`; fails when `to` exists, never replacing it.
// Throws quarrow::Failure with the system's text.
void move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace quarrow::base
