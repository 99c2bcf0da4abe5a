/*
 * Implements one set of functions twice, on the Windows API and on POSIX calls, with a few shared
 * by both. On Windows, text from the system arrives as UTF-16 and is converted to UTF-8 before it
 * is returned. An opened file is handed out as a File, which owns and closes it, and InputEchoOff
 * keeps the terminal mode it found until its destructor puts it back. Opening and replacing report
 * failures as error codes, while move_without_replacing throws.
 */
#include "base/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <ctime>

#include "base/failure.h"
#include "base/utf8.h"

#if defined(__GLIBC__) || defined(_WIN32)
#include <malloc.h>
#endif

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "base/windows_api.h"
#include <shellapi.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <termios.h>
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
  // std::tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// Call it directly after the failed call, since a later library call may change errno.
std::string last_system_error_text() { return std::strerror(errno); }

#ifdef _WIN32

namespace {

std::string utf8_of_wide(const wchar_t* text, size_t units) {
  // The cast below relies on wchar_t being a 16-bit unit, as it is on Windows.
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  std::string out;
  append_utf8_of_utf16(reinterpret_cast<const char16_t*>(text), units, out);
  return out;
}

// The error codes of this layer's Windows calls (GetLastError): texts from
// windows_error_text, compared with std::errc as system_category's are.
class WindowsCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }

  std::string message(int code) const override { return windows_error_text(static_cast<unsigned long>(code)); }

  std::error_condition default_error_condition(int code) const noexcept override {
    return std::system_category().default_error_condition(code);  // the errno value of a Windows error
  }
};

const std::error_category& windows_category() {
  // An error_code keeps a pointer to its category, and categories compare by address, so there has
  // to be one instance that outlives its users.
  static const WindowsCategory category;
  return category;
}

}  // namespace

// FormatMessageW, not FormatMessageA, which would give the ANSI code page.
std::string windows_error_text(unsigned long code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
  // pointer, hence the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
  // arguments are passed for them.
  const DWORD units = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (units == 0 || text == nullptr) return "Windows error " + std::to_string(code);
  std::string out = utf8_of_wide(text, units);
  LocalFree(text);
  // "The file exists.\r\n" reads like the C library's texts without its end.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  return out;
}

#endif

std::string utf8_of(const std::filesystem::path& path) {
  // u8string holds char8_t units, which are copied one by one into a string of char with their
  // values unchanged.
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path path_of_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

namespace {

// A line of standard input as the bytes it holds.
std::string read_stream_line() {
  std::string line;
  // c is an int so that the byte 0xFF stays distinct from EOF. A last line without a line end is
  // still returned; an empty line and the end of the input both give empty text.
  for (int c; (c = std::getchar()) != EOF && c != '\n';) line += static_cast<char>(c);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

#ifdef _WIN32

// Text that reaches here is not UTF-8: under a UTF-8 ANSI code page it is
// taken for Windows-1252, as elsewhere.
void append_utf8_of_ansi_code_page(std::string_view bytes, std::string& out) {
  if (bytes.empty()) return;
  if (GetACP() == CP_UTF8) {
    append_utf8_of_windows1252(bytes, out);
    return;
  }
  const int size = static_cast<int>(bytes.size());
  std::wstring wide(bytes.size(), L'\0');  // one unit per byte at most
  // Double-byte code pages give fewer units than bytes, so only the first `units` of the buffer
  // are converted below.
  const int units = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(), size);
  if (units <= 0) {
    append_utf8_of_windows1252(bytes, out);
    return;
  }
  append_utf8_of_utf16(reinterpret_cast<const char16_t*>(wide.data()), static_cast<size_t>(units), out);
}

bool error_output_is_terminal() {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode fails for a file or a pipe, so redirected error output gives false.
  if (error == INVALID_HANDLE_VALUE || error == nullptr || !GetConsoleMode(error, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::vector<std::string> program_arguments(int, char**) {
  int count = 0;
  // The parameters are ignored in favour of the wide command line. Index 0 is the program's name,
  // and the array and its strings are one block, freed by a single LocalFree.
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(utf8_of_wide(wide[i], std::wcslen(wide[i])));
  LocalFree(wide);
  return args;
}

std::optional<std::string> environment_variable(const char* name) {
  std::wstring wide_name;
  // Each byte becomes one UTF-16 unit, which is right for ASCII names.
  for (const char* c = name; *c; ++c) wide_name += static_cast<wchar_t>(static_cast<unsigned char>(*c));
  std::wstring value(64, L'\0');
  for (;;) {
    // A result of 0 stands for both a missing and an empty variable. Only the last error tells
    // them apart, so an older one must not linger.
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, and empty
    }
    // On success n leaves out the terminating null. With the buffer of 64, a value of 63 units
    // fits; one of 64 returns 65, the buffer grows to 65 and the next round returns 64. The loop
    // also covers a value that grows between two calls.
    if (n < value.size()) return utf8_of_wide(value.data(), n);
    value.resize(n);  // n counts the terminating null when the buffer is too small
  }
}

void use_utf8_console() {
  SetConsoleOutputCP(CP_UTF8);
}

void hide_unshared_console() {
  // Room for two is enough to tell one process from several: with more, the call returns the
  // number needed, which is not 1 either.
  DWORD processes[2];
  const HWND console = GetConsoleWindow();
  if (console != nullptr && GetConsoleProcessList(processes, 2) == 1) ShowWindow(console, SW_HIDE);
}

std::string read_input_line() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode succeeds only for a console; a pipe or a file falls through to the byte reader,
  // and its bytes are returned unconverted.
  if (input != INVALID_HANDLE_VALUE && input != nullptr && GetConsoleMode(input, &mode)) {
    std::wstring wide;
    wchar_t unit = 0;
    DWORD read = 0;
    while (ReadConsoleW(input, &unit, 1, &read, nullptr) && read == 1 && unit != L'\n') wide += unit;
    if (!wide.empty() && wide.back() == L'\r') wide.pop_back();
    return utf8_of_wide(wide.data(), wide.size());
  }
  return read_stream_line();
}

struct InputEchoOff::Saved {
  HANDLE input;
  DWORD mode;
};

InputEchoOff::InputEchoOff() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == INVALID_HANDLE_VALUE || input == nullptr || !GetConsoleMode(input, &mode)) return;
  // saved_ is filled only when the mode was really changed, so active() and the destructor both go
  // by it.
  if (SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)))
    saved_ = std::make_unique<Saved>(Saved{input, mode});
}

InputEchoOff::~InputEchoOff() {
  if (!saved_) return;
  SetConsoleMode(saved_->input, saved_->mode);
  // The Enter that ended the input was not echoed, so the cursor is moved to a new line here.
  std::fputs("\n", stderr);
}

#else

void append_utf8_of_ansi_code_page(std::string_view bytes, std::string& out) {
  append_utf8_of_windows1252(bytes, out);
}

bool error_output_is_terminal() { return isatty(STDERR_FILENO) != 0; }

std::vector<std::string> program_arguments(int argc, char** argv) {
  // argc may be 0, and then there is no name to skip and the range is empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void use_utf8_console() {}

std::string read_input_line() { return read_stream_line(); }

void hide_unshared_console() {}

struct InputEchoOff::Saved {
  termios mode;
};

InputEchoOff::InputEchoOff() {
  termios mode{};
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &mode) != 0) return;
  termios quiet = mode;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // TCSAFLUSH drops input typed but not yet read, so that keys pressed before the echo went off
  // are not taken as part of the answer.
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0) saved_ = std::make_unique<Saved>(Saved{mode});
}

InputEchoOff::~InputEchoOff() {
  if (!saved_) return;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_->mode);
  std::fputs("\n", stderr);
}

#endif

#ifdef _WIN32

namespace {

std::error_code last_windows_error() { return std::error_code(int(GetLastError()), windows_category()); }

// A C stream over a handle of CreateFileW; the stream owns the handle.
File file_of_handle(HANDLE h, int flags, const char* mode, std::error_code& error) {
  if (h == INVALID_HANDLE_VALUE) {
    error = last_windows_error();
    return File();
  }
  // Ownership moves from the handle to the descriptor and on to the stream. Until this call
  // succeeds the handle is closed with CloseHandle; afterwards _close closes the handle too, so
  // using both would close it twice.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
  if (fd == -1) {
    error = std::error_code(errno, std::generic_category());
    CloseHandle(h);
    return File();
  }
  std::FILE* f = _fdopen(fd, mode);
  if (!f) {
    // errno is saved before _close, which could overwrite it.
    error = std::error_code(errno, std::generic_category());
    _close(fd);
  }
  return File(f);
}

}  // namespace

File open_file(const std::filesystem::path& path, FileMode mode, std::error_code& error) {
  error.clear();
  if (mode == FileMode::create_new) {
    // CREATE_NEW is the exclusive create of the file system itself.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    return file_of_handle(h, _O_BINARY | _O_WRONLY, "wb", error);
  }
  if (mode == FileMode::append) {
    // Shared for deleting and renaming, as a POSIX file is: a log that an idle
    // operator window keeps open can still be rolled over by a scheduled run.
    HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The handle has FILE_APPEND_DATA without general write access, so the system places each
    // write at the end, even when another process appends too. _O_TEXT turns "\n" into "\r\n".
    return file_of_handle(h, _O_TEXT | _O_APPEND | _O_WRONLY, "a", error);
  }
  std::FILE* f = _wfopen(path.c_str(), mode == FileMode::read ? L"rb" : L"wb");
  if (!f) error = std::error_code(errno, std::generic_category());
  return File(f);
}

bool is_file_at(std::FILE* file, const std::filesystem::path& path) {
  BY_HANDLE_FILE_INFORMATION open{};
  BY_HANDLE_FILE_INFORMATION named{};
  // This handle still belongs to the stream and must not be closed here, unlike h below.
  const auto open_handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (open_handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(open_handle, &open)) return false;
  // An access of 0 asks for the file's attributes only, so the open does not clash with the
  // sharing mode of whoever has the file open.
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool looked = GetFileInformationByHandle(h, &named) != 0;
  CloseHandle(h);
  // The volume's serial number and the file index together identify a file; the index alone is
  // unique only within its volume.
  return looked && open.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
         open.nFileIndexHigh == named.nFileIndexHigh && open.nFileIndexLow == named.nFileIndexLow;
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // MOVEFILE_WRITE_THROUGH makes the call return only once the move has reached the disk.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return last_windows_error();
  return {};
}

// MOVEFILE_COPY_ALLOWED lets a move to another volume go through as a copy followed by a delete.
void move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_COPY_ALLOWED))
    throw Failure("cannot move " + utf8_of(from) + " to " + utf8_of(to) + ": " + last_windows_error().message());
}

#else

File open_file(const std::filesystem::path& path, FileMode mode, std::error_code& error) {
  error.clear();
  // Indexed by the value of FileMode, so the order must follow the enum: create_new is 2 and picks
  // "wbx", whose "x" makes fopen fail when the name exists.
  static constexpr const char* kModes[] = {"rb", "wb", "wbx", "a"};
  std::FILE* f = std::fopen(path.c_str(), kModes[static_cast<int>(mode)]);
  if (!f) error = std::error_code(errno, std::generic_category());
  return File(f);
}

bool is_file_at(std::FILE* file, const std::filesystem::path& path) {
  struct stat open;
  struct stat named;
  // Device and inode together identify a file. stat follows a symbolic link, so a link to the open
  // file counts as that file.
  return fstat(fileno(file), &open) == 0 && stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // rename replaces an existing target atomically, but fails between different file systems.
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::error_code(errno, std::generic_category());
  return {};
}

void move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  const auto fail = [&](const std::string& why) {
    throw Failure("cannot move " + utf8_of(from) + " to " + utf8_of(to) + ": " + why);
  };
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  // EINVAL and ENOSYS mean that the file system or the kernel lacks this kind of rename, so the
  // code below takes over. Any other error, such as EEXIST for an existing target, is final.
  if (errno != EINVAL && errno != ENOSYS) fail(last_system_error_text());
#endif
  // File systems without an atomic no-replace rename: check, then rename.
  struct stat st;
  // lstat does not follow links, so a symbolic link that points nowhere also counts as an existing
  // target. Its success leaves no error in errno, hence the explicit EEXIST.
  if (lstat(to.c_str(), &st) == 0) fail(std::strerror(EEXIST));
  if (std::rename(from.c_str(), to.c_str()) != 0) fail(last_system_error_text());
}

#endif

// From 128 KiB on, glibc normally gives a block its own mapping, which free hands straight back to
// the system.
void return_freed_blocks_to_system() {
#if defined(__GLIBC__)
  // Setting the threshold keeps glibc from raising it after each free, which
  // would put later blocks on the heap of the thread that made them.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

void end_process_now(int status) noexcept {
  // Neither TerminateProcess nor _Exit is sure to write out buffered output, so this has to come
  // first.
  std::fflush(nullptr);
#ifdef _WIN32
  // Not ExitProcess: it would wait for the loader lock that a running
  // thread may hold.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
#endif
  // On Windows this is reached only if TerminateProcess returns, and it keeps the promise of
  // [[noreturn]].
  std::_Exit(status);
}

void release_free_memory() noexcept {
#if defined(_WIN32)
  // _heapmin trims the C runtime's heap and HeapCompact the process's default heap.
  _heapmin();
  HeapCompact(GetProcessHeap(), 0);
#elif defined(__GLIBC__)
  // The 0 asks glibc to keep no spare room at the top of the heap.
  malloc_trim(0);
#endif
}

}  // namespace quarrow::base
