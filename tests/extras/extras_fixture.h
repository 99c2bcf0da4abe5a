#pragma once
// A working folder for the views and lookup tests: Config.yaml naming the demo
// company, real quarrow runs in it, and small readers of what they wrote
// (SQLite through its C API, workbooks, JSON and XML through Python).
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/platform.h"
#include "support/config_yaml.h"
#include "support/demo_company.h"
#include "support/paths.h"
#include "support/quarrow_process.h"
#include "support/scratch_folder.h"

namespace quarrow::extras::test {

namespace fs = std::filesystem;

// Config.yaml: DEMO (sqlite, the given PREFIX) and CSV (csv export type) on
// the demo company, plus any further named configs (YAML lines, indented by two).
inline std::string config_yaml(const std::string& prefix, const std::string& csvquotes = "MINIMAL",
                               const std::string& more_configs = "") {
  using quarrow::test_support::NamedConfig;
  return quarrow::test_support::config_yaml(NamedConfig{.name = "DEMO", .export_type = "sqlite", .prefix = prefix}.text() +
                                                NamedConfig{.name = "CSV", .export_type = "csv", .prefix = "c_"}.text() +
                                                more_configs,
                                            {{"CSVQUOTES", csvquotes}});
}

struct Closer {
  void operator()(sqlite3* db) const noexcept { sqlite3_close(db); }
};

// Opens an SQLite file with the library itself, independent of the system's wrapper.
inline std::unique_ptr<sqlite3, Closer> open_sqlite(const fs::path& file, bool create = false) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(quarrow::base::utf8_of(file).c_str(), &db, SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0), nullptr);
  std::unique_ptr<sqlite3, Closer> owned(db);
  if (rc != SQLITE_OK) ADD_FAILURE() << "cannot open " << file << ": " << sqlite3_errstr(rc);
  return owned;
}

// Runs statements on the file, created when missing.
inline void sql(const fs::path& file, const std::string& statements) {
  auto db = open_sqlite(file, true);
  char* error = nullptr;
  if (sqlite3_exec(db.get(), statements.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    ADD_FAILURE() << statements << ": " << (error ? error : "?");
    sqlite3_free(error);
  }
}

// Each row as one text: cells "type:value" joined by " | " (NULL as "null").
inline std::vector<std::string> rows(const fs::path& file, const std::string& query) {
  auto db = open_sqlite(file);
  std::vector<std::string> out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db.get(), query.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << query << ": " << sqlite3_errmsg(db.get());
    return out;
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i) row += " | ";
      const int type = sqlite3_column_type(st, i);
      if (type == SQLITE_NULL) {
        row += "null";
        continue;
      }
      row += type == SQLITE_INTEGER ? "int:" : type == SQLITE_FLOAT ? "real:" : "text:";
      row += reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    }
    out.push_back(row);
  }
  sqlite3_finalize(st);
  return out;
}

inline std::vector<std::string> tables(const fs::path& file) {
  return rows(file, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
}

// Runs tests/extras/workbooks.py with the arguments (no shell between) and returns its output.
inline std::string python(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/python3", base::utf8_of(test_support::tests_dir() / "extras" / "workbooks.py")};
  argv.insert(argv.end(), args.begin(), args.end());
  const quarrow::test_support::ProgramRun run = quarrow::test_support::run_program(argv);
  EXPECT_EQ(run.status, 0) << "workbooks.py " << (args.empty() ? "" : args[0]) << ": " << run.err;
  std::string out = run.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The names of the files directly in a folder, sorted.
inline std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The lines of a run's output from `first` on (empty when it is missing).
inline std::vector<std::string> lines_from(const std::string& out, const std::string& first) {
  auto lines = quarrow::test_support::lines_of(out);
  auto at = std::find(lines.begin(), lines.end(), first);
  return {at, lines.end()};
}

// A working folder with Config.yaml, the demo company's ODBC set-up in the
// environment (inherited by the quarrow runs) and its full path as the
// program sees it.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::string& config) {
    quarrow::test_support::demo_company();
    folder_.write("Config.yaml", config);
  }
  const fs::path& path() const { return folder_.path(); }
  fs::path operator/(const std::string& name) const { return folder_ / name; }
  std::string read(const std::string& name) const { return folder_.read(name); }
  // The full path of a file as the program reports it.
  std::string reported(const std::string& name) const {
    return quarrow::base::utf8_of(fs::canonical(path()) / quarrow::base::path_of_utf8(name));
  }

  // Runs quarrow here. The logs of earlier runs are archived under names made
  // of the second of the move, so earlier archives go first: runs of one
  // second would otherwise collide there.
  quarrow::test_support::QuarrowRun run(const std::vector<std::string>& args) const {
    fs::remove_all(path() / "archived_logs");
    return quarrow::test_support::run_quarrow_in(path(), args);
  }

 private:
  quarrow::test_support::ScratchFolder folder_;
};

}  // namespace quarrow::extras::test
