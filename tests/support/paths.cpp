/*
 * Hands out the folders, program suffix and driver path that the build passes in as macros.
 */
#include "support/paths.h"

namespace quarrow::test_support {

std::filesystem::path source_dir() { return QUARROW_SOURCE_DIR; }
std::filesystem::path tests_dir() { return source_dir() / "tests"; }
std::filesystem::path binary_dir() { return QUARROW_BINARY_DIR; }
std::string_view program_suffix() { return QUARROW_PROGRAM_SUFFIX; }

// Callers must allow for nullopt; write_odbc_ini() then leaves the quirk entries out.
std::optional<std::filesystem::path> quirk_driver() {
#ifdef QUARROW_QUIRK_DRIVER
  return std::filesystem::path(QUARROW_QUIRK_DRIVER);
#else
  return std::nullopt;
#endif
}

}  // namespace quarrow::test_support
