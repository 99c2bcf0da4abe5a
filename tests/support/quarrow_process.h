#pragma once
// Runs the built quarrow executable in a working folder, as a scheduled task
// would, and collects what it wrote and its exit status.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/scratch_folder.h"

namespace quarrow::test_support {

using QuarrowRun = ProgramRun;

// REQUIRES: the quarrow executable is built (binary_dir() / "quarrow").
QuarrowRun run_quarrow_in(const std::filesystem::path& folder, const std::vector<std::string>& args);

// With changes to the environment the program gets (support/process.h).
QuarrowRun run_quarrow_in(const std::filesystem::path& folder, const std::vector<std::string>& args,
                          const EnvironmentChanges& changes);

#ifndef _WIN32
// A quarrow process started in the background whose standard output is a
// pipe filled to the brim: the process stops at the first line it prints
// (after its start-up steps, in a fresh working folder) and stays there,
// holding what it holds, until finish() drains the pipe and waits for its end.
// (POSIX only: the tests that use it are left out under wine.)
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
#endif

// Splits text into lines at '\n' (a last line without one included); on
// Windows at "\r\n" too, the line end of files written in text mode.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace quarrow::test_support
