#pragma once
// Shared pieces of the file-writer tests: the sample table with every column
// kind and the awkward values, a test with a scratch folder, file reading, and running
// the Python checks kept beside the tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/platform.h"
#include "support/process.h"
#include "support/paths.h"
#include "support/scratch_folder.h"
#include "table/column_builder.h"
#include "table/result_table.h"

namespace quarrow::file_fixtures {

using test_support::tests_dir;
inline std::filesystem::path golden_dir() { return tests_dir() / "writers" / "golden"; }

inline table::DateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int64_t nanos = 0) {
  return table::make_datetime(table::date_from_civil({y, mo, d}), table::time_from_civil({h, mi, s, nanos}));
}

// Three rows numbered 0, 3 and 4, as a reduction leaves them.
inline table::ResultTable sample_table() {
  std::vector<table::Column> cols;
  {
    table::ColumnBuilder b("id");
    b.append_integer(1);
    b.append_integer(-2);
    b.append_integer(30);
    cols.push_back(std::move(b).finish());
  }
  {
    table::ColumnBuilder b("qty");  // whole numbers with a NULL: floating
    b.append_integer(7);
    b.append_missing();
    b.append_integer(8);
    cols.push_back(std::move(b).finish());
  }
  {
    table::ColumnBuilder b("price");
    b.append_floating(10.00);
    b.append_floating(1e-05);
    b.append_floating(1e16);
    cols.push_back(std::move(b).finish());
  }
  {
    table::ColumnBuilder b("ratio");
    b.append_floating(1.0 / 3.0);
    b.append_floating(2.0);
    b.append_floating(-std::numeric_limits<double>::infinity());
    cols.push_back(std::move(b).finish());
  }
  {
    table::ColumnBuilder b("flag");
    b.append_boolean(true);
    b.append_boolean(false);
    b.append_boolean(true);
    cols.push_back(std::move(b).finish());
  }
  {
    table::ColumnBuilder b("posted");  // midnight only
    b.append_datetime(at(2024, 1, 31));
    b.append_missing();
    b.append_datetime(at(2024, 2, 1));
    cols.push_back(std::move(b).finish());
  }
  {
    table::ColumnBuilder b("stamp");  // fractions of a second
    b.append_datetime(at(2024, 1, 31, 10, 20, 30, 123'000'000));
    b.append_datetime(at(2024, 2, 1));
    b.append_datetime(at(1999, 12, 31, 23, 59, 59, 500'000'000));
    cols.push_back(std::move(b).finish());
  }
  {
    table::ColumnBuilder b("day");  // dates without time of day: general
    b.append_date(table::date_from_civil({2024, 1, 31}));
    b.append_missing();
    b.append_date(table::date_from_civil({1999, 12, 31}));
    cols.push_back(std::move(b).finish());
  }
  {
    table::ColumnBuilder b("clock");  // times of day: general
    b.append_time(table::time_from_civil({10, 20, 30, 0}));
    b.append_time(table::time_from_civil({23, 59, 59, 123'456'000}));
    b.append_missing();
    cols.push_back(std::move(b).finish());
  }
  {
    table::ColumnBuilder b("text");
    b.append_text("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80");  // é € 😀
    b.append_text("say \"hi\", then\ttab");
    b.append_text("line\nbreak\r\nback\\slash a/b <&>");
    cols.push_back(std::move(b).finish());
  }
  {
    table::ColumnBuilder b("note");
    b.append_text("");
    b.append_missing();
    b.append_text("plain");
    cols.push_back(std::move(b).finish());
  }
  {
    table::ColumnBuilder b("mixed");  // a mixture: general, each cell by its type
    b.append_integer(5);
    b.append_floating(2.5);
    b.append_boolean(false);
    cols.push_back(std::move(b).finish());
  }
  return table::ResultTable(std::move(cols), {0, 3, 4});
}

// A table with the sample's columns and no rows.
inline table::ResultTable empty_table() {
  std::vector<table::Column> cols;
  for (const char* name : {"id", "text"}) cols.push_back(table::ColumnBuilder(name).finish());
  return table::ResultTable(std::move(cols), {});
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

// A test with a scratch folder of its own.
class ScratchFolderTest : public ::testing::Test {
 protected:
  std::filesystem::path file(const std::string& name) const { return folder_ / name; }
  // Names in the folder, to show that no temporary file stays behind.
  std::vector<std::string> listing() const { return folder_.listing(); }

  test_support::ScratchFolder folder_;
};

// Runs a Python script of tests/ (a path below it) with Debian's interpreter; returns
// its exit status and leaves its output in `output`.
inline int run_python(const std::string& script, const std::vector<std::string>& args, std::string& output) {
  std::vector<std::string> argv{"/usr/bin/python3", base::utf8_of(tests_dir() / script)};
  argv.insert(argv.end(), args.begin(), args.end());
  const test_support::ProgramRun run = test_support::run_program(argv);
  output = run.out + run.err;
  return run.status;
}

}  // namespace quarrow::file_fixtures
