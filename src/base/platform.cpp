#include "base/platform.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/failure.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <fcntl.h>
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

bool error_output_is_terminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

#ifdef _WIN32

namespace {

std::error_code last_windows_error() { return std::error_code(int(GetLastError()), std::system_category()); }

}  // namespace

File open_file(const std::filesystem::path& path, FileMode mode, std::error_code& error) {
  error.clear();
  if (mode == FileMode::create_new) {
    // CREATE_NEW is the exclusive create of the file system itself.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      error = last_windows_error();
      return File();
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_WRONLY);
    if (fd == -1) {
      error = std::error_code(errno, std::generic_category());
      CloseHandle(h);
      return File();
    }
    std::FILE* f = _fdopen(fd, "wb");
    if (!f) {
      error = std::error_code(errno, std::generic_category());
      _close(fd);
    }
    return File(f);
  }
  const wchar_t* how = mode == FileMode::read ? L"rb" : mode == FileMode::write ? L"wb" : L"a";
  std::FILE* f = _wfopen(path.c_str(), how);
  if (!f) error = std::error_code(errno, std::generic_category());
  return File(f);
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return last_windows_error();
  return {};
}

void move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_COPY_ALLOWED))
    throw Failure("cannot move " + utf8_of(from) + " to " + utf8_of(to) + ": " + last_windows_error().message());
}

#else

File open_file(const std::filesystem::path& path, FileMode mode, std::error_code& error) {
  error.clear();
  static constexpr const char* kModes[] = {"rb", "wb", "wbx", "a"};
  std::FILE* f = std::fopen(path.c_str(), kModes[static_cast<int>(mode)]);
  if (!f) error = std::error_code(errno, std::generic_category());
  return File(f);
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::error_code(errno, std::generic_category());
  return {};
}

void move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  const auto fail = [&](const std::string& why) {
    throw Failure("cannot move " + utf8_of(from) + " to " + utf8_of(to) + ": " + why);
  };
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) fail(last_system_error_text());
#endif
  // File systems without an atomic no-replace rename: check, then rename.
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) fail(std::strerror(EEXIST));
  if (std::rename(from.c_str(), to.c_str()) != 0) fail(last_system_error_text());
}

#endif

}  // namespace quarrow::base
