#pragma once
// Other programs and the environment, for tests, on POSIX and Windows alike:
// a program run with its arguments (no shell), in a working folder, with its
// standard input from a file, its output and error output collected and its
// exit status; and the environment variables of this process, which started
// programs inherit.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarrow::test_support {

struct ProgramRun {
  int status = -1;  // the exit status; -1 when it did not exit normally or did not start
  std::string out;  // standard output (on Windows with "\r\n" read as "\n")
  std::string err;  // error output (likewise)
};

// Changes to the environment a program gets: a variable set to a value, or
// removed (no value). The test's own environment is left as it is.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Runs argv[0] with the rest as its arguments, in `folder` (or here when
// empty), reading `input` (or nothing when empty), with this process's
// environment and the changes.
ProgramRun run_program(const std::vector<std::string>& argv, const std::filesystem::path& folder = {},
                       const std::filesystem::path& input = {}, const EnvironmentChanges& changes = {});

// A program of this build, by its name below the build folder ("quarrow",
// "tools/quarrow-encipher"), with the platform's suffix (".exe" on Windows).
std::filesystem::path built_program(std::string_view name);

void set_environment(const std::string& name, const std::string& value);
void unset_environment(const std::string& name);

}  // namespace quarrow::test_support
