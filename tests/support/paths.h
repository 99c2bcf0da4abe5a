#pragma once
// Where this build's tests find the project: its source folder, the tests'
// folder in it, the build folder, and the platform's program suffix. Set when
// the build is configured, in tests/support/paths.cpp alone, so that the
// other sources of the suites are the same in every clone of the project
// (and ccache reuses their objects from one clone to the next).
#include <filesystem>
#include <optional>
#include <string_view>

namespace quarrow::test_support {

std::filesystem::path source_dir();  // the project's top folder
std::filesystem::path tests_dir();   // source_dir() / "tests"
std::filesystem::path binary_dir();  // the build folder
std::string_view program_suffix();   // ".exe" on Windows, "" elsewhere
// The quirk driver's library (tests/readers/quirk_driver), where it is built.
std::optional<std::filesystem::path> quirk_driver();

}  // namespace quarrow::test_support
