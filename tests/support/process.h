#pragma once
// Other programs and the environment, for tests, on POSIX and Windows alike:
// a program run with its arguments (no shell), in a working folder, with its
// standard input from a file, its output and error output collected and its
// exit status; and the environment variables of this process, which started
// programs inherit.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarrow::test_support {

struct ProgramRun {
  int status = -1;  // the exit status; -1 when it did not exit normally or did not start
  std::string out;  // standard output (on Windows with "\r\n" read as "\n")
  std::string err;  // error output (likewise)
};

// Runs argv[0] with the rest as its arguments, in `folder` (or here when
// empty), reading `input` (or nothing when empty).
ProgramRun run_program(const std::vector<std::string>& argv, const std::filesystem::path& folder = {},
                       const std::filesystem::path& input = {});

// A program of this build, by its name below the build folder ("quarrow",
// "tools/quarrow-encipher"), with the platform's suffix (".exe" on Windows).
std::filesystem::path built_program(std::string_view name);

void set_environment(const std::string& name, const std::string& value);
void unset_environment(const std::string& name);

}  // namespace quarrow::test_support
