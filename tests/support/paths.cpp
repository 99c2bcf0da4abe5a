#include "support/paths.h"

#include "base/platform.h"

namespace quarrow::test_support {

// The folders as CMake wrote them, UTF-8 (on Windows a path made straight from
// narrow text would be read in the ANSI code page).
std::filesystem::path source_dir() { return base::path_of_utf8(QUARROW_SOURCE_DIR); }
std::filesystem::path tests_dir() { return source_dir() / "tests"; }
std::filesystem::path binary_dir() { return base::path_of_utf8(QUARROW_BINARY_DIR); }
std::string_view program_suffix() { return QUARROW_PROGRAM_SUFFIX; }

std::optional<std::filesystem::path> quirk_driver() {
#ifdef QUARROW_QUIRK_DRIVER
  return base::path_of_utf8(QUARROW_QUIRK_DRIVER);
#else
  return std::nullopt;
#endif
}

}  // namespace quarrow::test_support
