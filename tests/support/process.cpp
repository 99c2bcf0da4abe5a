/*
 * Starts a program without a shell, waits for it and returns its exit status and both outputs.
 * Each platform branch builds the argument list and the environment, points the three standard
 * streams at files, starts the child, waits, and only then reads the output files from a scratch
 * folder that lives as long as the call. Files in place of pipes mean the child cannot block on a
 * reader, however much it prints. The same branches also set and unset variables of this process.
 */
#include "support/process.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/failure.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "support/paths.h"
#include "support/scratch_folder.h"

#ifdef _WIN32
#include "base/windows_api.h"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves it to the program to declare this variable.
extern char** environ;
#endif

namespace quarrow::test_support {
namespace fs = std::filesystem;

std::filesystem::path built_program(std::string_view name) {
  return binary_dir() / base::path_of_utf8(std::string(name) + std::string(program_suffix()));
}

#ifdef _WIN32

namespace {

// One argument as CommandLineToArgvW reads it back: quoted, with the
// backslashes before a quote (and before the closing quote) doubled.
std::wstring quoted(const std::wstring& arg) {
  // Backslashes are counted and held back until the next character shows whether they need
  // doubling. One backslash before a quote comes out as three and the quote (1 * 2 + 1); one
  // before a letter stays one.
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// Closes its handle at the end of the scope; both null and INVALID_HANDLE_VALUE count as holding
// nothing.
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  }
};

// The TRUE in the attributes marks the handle as inheritable, without which the child could not
// use it as a standard stream. Writing replaces an old file; reading needs an existing one.
HANDLE inheritable(const fs::path& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Drops a carriage return only directly before a newline, so "a\r\r\n" becomes "a\r\n" and a lone
// one stays.
std::string without_cr(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

// This process's environment block with the changes applied ("NAME=value\0...\0").
std::wstring changed_environment(const EnvironmentChanges& changes) {
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  // The block is a run of zero-terminated texts ended by an empty one, so each step skips a text
  // and its terminator.
  for (const wchar_t* e = strings; *e != L'\0'; e += std::wcslen(e) + 1) {
    const std::wstring entry(e);
    bool changed = false;
    for (const auto& [name, value] : changes) {
      const std::wstring prefix = base::path_of_utf8(name + "=").wstring();
      changed = changed || _wcsnicmp(entry.c_str(), prefix.c_str(), prefix.size()) == 0;  // names ignore case
    }
    if (!changed) block += entry + L'\0';
  }
  FreeEnvironmentStringsW(strings);
  for (const auto& [name, value] : changes)
    if (value) block += base::path_of_utf8(name + "=" + *value).wstring() + L'\0';
  return block + L'\0';
}

}  // namespace

ProgramRun run_program(const std::vector<std::string>& argv, const fs::path& folder, const fs::path& input,
                       const EnvironmentChanges& changes) {
  ScratchFolder outputs;  // outside the working folder, so the program does not see them
  // Left empty when there are no changes; CreateProcessW then gets a null block and the child
  // inherits this process's environment.
  std::wstring environment = changes.empty() ? std::wstring() : changed_environment(changes);
  std::wstring command;
  for (const std::string& a : argv) command += (command.empty() ? L"" : L" ") + quoted(base::path_of_utf8(a).wstring());
  Handle out{inheritable(outputs / "stdout", true)};
  Handle err{inheritable(outputs / "stderr", true)};
  Handle in{inheritable(input.empty() ? fs::path(L"NUL") : input, false)};
  if (out.h == INVALID_HANDLE_VALUE || err.h == INVALID_HANDLE_VALUE || in.h == INVALID_HANDLE_VALUE)
    throw Failure("cannot prepare the standard files of " + argv.at(0));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.h;
  startup.hStdOutput = out.h;
  startup.hStdError = err.h;
  PROCESS_INFORMATION process{};
  const std::wstring where = folder.empty() ? std::wstring() : folder.wstring();
  // CreateProcessW may write into the command line, hence the mutable buffer. TRUE lets the child
  // inherit the three file handles. A failed start returns the default run, with status -1.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                      environment.empty() ? nullptr : environment.data(), where.empty() ? nullptr : where.c_str(),
                      &startup, &process))
    return ProgramRun{};
  Handle thread{process.hThread};
  Handle child{process.hProcess};
  WaitForSingleObject(child.h, INFINITE);
  DWORD code = 0;
  ProgramRun run;
  run.status = GetExitCodeProcess(child.h, &code) ? static_cast<int>(code) : -1;
  // Closed before the files are read, then reset so that the destructors do not close the same
  // handles again.
  CloseHandle(out.h);
  CloseHandle(err.h);
  out.h = err.h = INVALID_HANDLE_VALUE;
  run.out = without_cr(outputs.read("stdout"));
  run.err = without_cr(outputs.read("stderr"));
  return run;
}

// In UTF-16, so that a value beyond ASCII (a path) is not taken in the ANSI code page.
void set_environment(const std::string& name, const std::string& value) {
  const std::u16string wide_name = base::utf16_of_utf8(name), wide_value = base::utf16_of_utf8(value);
  // wchar_t is 16 bits wide on Windows, so the UTF-16 units can be passed as they are.
  _wputenv_s(reinterpret_cast<const wchar_t*>(wide_name.c_str()), reinterpret_cast<const wchar_t*>(wide_value.c_str()));
}

void unset_environment(const std::string& name) {
  const std::u16string wide_name = base::utf16_of_utf8(name);
  // An empty value makes _wputenv_s remove the variable.
  _wputenv_s(reinterpret_cast<const wchar_t*>(wide_name.c_str()), L"");
}

#else

namespace {

// This process's environment with the changes applied, as "NAME=value" texts.
std::vector<std::string> changed_environment(const EnvironmentChanges& changes) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool changed = false;
    // The "=" belongs to the comparison: a change to PATH must not catch an entry such as
    // PATH_EXTRA=x.
    for (const auto& [name, value] : changes) changed = changed || entry.starts_with(name + "=");
    if (!changed) entries.push_back(entry);
  }
  for (const auto& [name, value] : changes)
    if (value) entries.push_back(name + "=" + *value);
  return entries;
}

}  // namespace

ProgramRun run_program(const std::vector<std::string>& argv, const fs::path& folder, const fs::path& input,
                       const EnvironmentChanges& changes) {
  ScratchFolder outputs;  // outside the working folder, so the program does not see them
  std::vector<std::string> environment = changed_environment(changes);
  // These pointers lead into the strings of `environment`, which must stay unchanged until the
  // spawn; the null marks the end.
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out_path = base::utf8_of(outputs / "stdout");
  const std::string err_path = base::utf8_of(outputs / "stderr");
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order they are added. A relative input path is therefore
  // opened from this process's working folder, before the change to `folder`.
  posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  // posix_spawn takes args[0] as a path and does not search PATH, so argv must hold at least the
  // program.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return ProgramRun{};
  int wstatus = 0;
  ProgramRun run;
  // A child ended by a signal has no exit status, so the -1 stays; its output is still collected
  // below.
  if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  run.out = outputs.read("stdout");
  run.err = outputs.read("stderr");
  return run;
}

// The final 1 makes setenv replace an existing value.
void set_environment(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }

void unset_environment(const std::string& name) { unsetenv(name.c_str()); }

#endif

}  // namespace quarrow::test_support
