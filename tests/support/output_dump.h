#pragma once
// What a run wrote and said, in forms that two runs can be compared by.
#include <filesystem>
#include <string>
#include <vector>

namespace quarrow::test_support {

// Every table of an SQLite file: its definition, then each row in rowid
// order, each cell with its storage class (floating values by their bits);
// the other definitions (indexes, views) first. Tables by name.
std::string sqlite_dump(const std::filesystem::path& file);

// Console lines (`log` false) or log records (`log` true) of a run in
// `folder`: the folder written as {folder}, the log's time stamps dropped,
// and the line of the running time left out.
std::vector<std::string> comparable_lines(const std::string& text, const std::filesystem::path& folder, bool log);

}  // namespace quarrow::test_support
