#pragma once
// Runs the built quarrow executable in a working folder, as a scheduled task
// would, and collects what it wrote and its exit status.
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

namespace quarrow::test_support {

using QuarrowRun = ProgramRun;

// REQUIRES: the quarrow executable is built (QUARROW_BINARY_DIR/quarrow).
QuarrowRun run_quarrow_in(const std::filesystem::path& folder, const std::vector<std::string>& args);

// Splits text into lines at '\n' (a last line without one included); on
// Windows at "\r\n" too, the line end of files written in text mode.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace quarrow::test_support
