#pragma once
// The operating system, in one place: local time, the text of the last
// system error, paths as UTF-8 text, files opened by path, replacing and
// moving files, the program's arguments and environment, the console and
// the terminal check.
// Every other folder calls these and never the Windows or POSIX API itself.
// Paths cross this layer as std::filesystem::path; text that names a path is
// UTF-8 everywhere, and path_of_utf8/utf8_of are the only conversions between
// the two (on Windows, std::filesystem::path(std::string) and path::string()
// would use the ANSI code page instead).
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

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

// Gives the memory that the allocator holds free back to the system, where
// the allocator keeps it (glibc's malloc, the Windows C runtime's heap), so
// that a long-lived process shrinks again after a large piece of work.
void release_free_memory() noexcept;

// Ends the process with `status` at once, after flushing the standard
// streams, without running static destructors or exit handlers: for a
// process that still has threads it cannot wait for (a connection being
// opened to a server that does not answer), which the libraries' own
// clean-up at exit would pull from under them.
[[noreturn]] void end_process_now(int status) noexcept;

// The text of errno (the C library's last error) as it stands now.
std::string last_system_error_text();

// A path as UTF-8 text, and back. Never through the ANSI code page.
std::string utf8_of(const std::filesystem::path& path);
std::filesystem::path path_of_utf8(std::string_view text);

// Appends the UTF-8 form of 8-bit text in the system's 8-bit code page: on
// Windows the process's ANSI code page (Windows-1252 where that is UTF-8),
// elsewhere Windows-1252.
void append_utf8_of_ansi_code_page(std::string_view bytes, std::string& out);

// Whether the error output is a terminal where a progress line may be
// redrawn with "\r" and "\x1b[K": on Windows a console whose virtual-terminal
// processing is on or could be switched on by this call.
bool error_output_is_terminal();

// The program's arguments after its name, as UTF-8. On Windows they are taken
// from GetCommandLineW (argv is in the ANSI code page), elsewhere from argv.
std::vector<std::string> program_arguments(int argc, char** argv);

// The value of the environment variable `name` as UTF-8, or nullopt when it
// is not set. On Windows it is read as UTF-16 (GetEnvironmentVariableW), never
// through the ANSI code page, so the same value gives the same text on every PC.
std::optional<std::string> environment_variable(const char* name);

// Sets the console up for UTF-8 output (Windows); nothing elsewhere.
void use_utf8_console();

// Has large blocks (those of result tables) go back to the system as soon as
// they are freed, whichever thread allocated them, so that the memory of a
// run follows what it holds rather than what its threads once held. Call it
// first thing in main. With glibc: a fixed mmap threshold; nothing elsewhere.
void return_freed_blocks_to_system();

// Hides the console window when no other process shares it, as when the
// program was started from Explorer rather than from a command prompt
// (Windows); nothing elsewhere.
void hide_unshared_console();

// One line of standard input as UTF-8, without its line end ("\n" or
// "\r\n"); empty at the end of the input. On a Windows console the typed
// text is read as UTF-16 (ReadConsoleW), whatever the console's code page.
std::string read_input_line();

// Turns off the echo of typed input for its lifetime when standard input is
// a terminal; active() tells whether it did.
class InputEchoOff {
 public:
  InputEchoOff();
  ~InputEchoOff();
  InputEchoOff(const InputEchoOff&) = delete;
  InputEchoOff& operator=(const InputEchoOff&) = delete;
  bool active() const { return saved_ != nullptr; }

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

enum class FileMode {
  read,        // binary, must exist
  write,       // binary, created or truncated
  create_new,  // binary, created; fails when the name exists (never follows or replaces)
  append,      // text, created when missing; each write goes to the end
};

// Opens a file; on failure returns an empty File and sets `error`.
File open_file(const std::filesystem::path& path, FileMode mode, std::error_code& error);

// Whether the open file `file` is the file that `path` names now: false when
// `path` names nothing, or another file (the open one renamed, and a new
// one made in its place), or either cannot be looked at.
bool is_file_at(std::FILE* file, const std::filesystem::path& path);

// Puts `from` in the place of `to` in one step, replacing an existing `to`
// (both in the same folder). Returns the system's error, or none.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `from` to `to`; fails when `to` exists, never replacing it.
// Throws quarrow::Failure with the system's text.
void move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace quarrow::base
