#pragma once
// Runs the built quarrow executable in a working folder, as a scheduled task
// would, and collects what it wrote and its exit status.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch_folder.h"

namespace quarrow::test_support {

struct QuarrowRun {
  int status = -1;  // the exit status; -1 when it did not exit normally
  std::string out;  // standard output
  std::string err;  // error output
};

// REQUIRES: the quarrow executable is built (QUARROW_BINARY_DIR/quarrow).
QuarrowRun run_quarrow_in(const std::filesystem::path& folder, const std::vector<std::string>& args);

// Changes to the environment the program gets: a variable set to a value,
// or removed (no value). The test's own environment is left as it is.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;
QuarrowRun run_quarrow_in(const std::filesystem::path& folder, const std::vector<std::string>& args,
                          const EnvironmentChanges& changes);

// A quarrow process started in the background whose standard output is a
// pipe filled to the brim: the process stops at the first line it prints
// (after its start-up steps, in a fresh working folder) and stays there,
// holding what it holds, until finish() drains the pipe and waits for its end.
class StalledQuarrow {
 public:
  // REQUIRES: the quarrow executable is built.
  StalledQuarrow(const std::filesystem::path& folder, const std::vector<std::string>& args);
  ~StalledQuarrow();  // finishes the process when finish() was not called
  StalledQuarrow(const StalledQuarrow&) = delete;
  StalledQuarrow& operator=(const StalledQuarrow&) = delete;

  QuarrowRun finish();

 private:
  int pid_ = -1;
  int out_ = -1;        // the pipe's reading end
  size_t filler_ = 0;   // bytes put into the pipe before the process started
  ScratchFolder outputs_;  // its error output, outside the working folder
};

// Splits text into lines at '\n' (a last line without one included).
std::vector<std::string> lines_of(const std::string& text);

}  // namespace quarrow::test_support
