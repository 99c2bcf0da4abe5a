#include "base/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/failure.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quarrow::base {

LocalTime local_time_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string last_system_error_text() { return std::strerror(errno); }

std::string utf8_of(const std::filesystem::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path path_of_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

namespace {

[[noreturn]] void move_failed(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& why) {
  throw Failure("cannot move " + utf8_of(from) + " to " + utf8_of(to) + ": " + why);
}

}  // namespace

void move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_COPY_ALLOWED)) {
    std::error_code ec(int(GetLastError()), std::system_category());
    move_failed(from, to, ec.message());
  }
#else
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) move_failed(from, to, last_system_error_text());
#endif
  // File systems without an atomic no-replace rename: check, then rename.
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) move_failed(from, to, std::strerror(EEXIST));
  if (std::rename(from.c_str(), to.c_str()) != 0) move_failed(from, to, last_system_error_text());
#endif
}

bool error_output_is_terminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

}  // namespace quarrow::base
