/*
 * Makes the demo company once per process and hands out its paths. demo_company() takes a prepared
 * folder when one is named; otherwise it makes a temporary folder, fills an SQLite file from the
 * SQL script, has scripts/odbc-setup write the ini files and then points the environment at them.
 * A prepared folder is neither built, changed nor removed here.
 */
#include "support/demo_company.h"

#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/failure.h"
#include "base/platform.h"
#include "support/paths.h"
#include "support/process.h"

namespace quarrow::test_support {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + base::utf8_of(path));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary folder of this process, removed at exit.
struct TempFolder {
  fs::path path;
  TempFolder() {
    std::random_device seed;
    std::mt19937_64 random(uint64_t(seed()) << 32 | seed());
    for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
      fs::path candidate = fs::temp_directory_path() / ("quarrow-demo-" + std::to_string(random()));
      // create_directory returns false when the folder already exists, so a name in use is passed
      // over; taking it would let the destructor delete what others put there.
      if (fs::create_directory(candidate)) path = candidate;
    }
    if (path.empty()) throw Failure("cannot create a temporary folder");
  }
  ~TempFolder() {
    std::error_code ignored;  // best effort: a leftover temp folder harms nothing
    fs::remove_all(path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

// Only works out the paths and creates nothing, so it serves a prepared folder as well as one
// about to be filled.
DemoCompany demo_in(const fs::path& folder) {
  DemoCompany demo;
  demo.folder = folder;
  demo.database = folder / "company.db";
  demo.odbc_ini = folder / "odbc.ini";
  demo.dsn = "SageDemo";
  return demo;
}

DemoCompany make_demo_company(const fs::path& folder) {
  DemoCompany demo = demo_in(folder);
  build_demo_company(demo.database, 1);
  write_odbc_ini(folder, demo.database, demo.dsn);
  set_environment("ODBCSYSINI", base::utf8_of(folder));
  set_environment("ODBCINI", base::utf8_of(demo.odbc_ini));
  return demo;
}

// The folder that QUARROW_TEST_DEMO_FOLDER names, made beforehand with the
// environment already pointing at it; none when the variable is not set.
std::optional<DemoCompany> prepared_demo_company() {
  const std::optional<std::string> folder = base::environment_variable("QUARROW_TEST_DEMO_FOLDER");
  if (!folder || folder->empty()) return std::nullopt;
  return demo_in(base::path_of_utf8(*folder));
}

}  // namespace

void build_demo_company(const fs::path& file, int scale) {
  const std::string sql = read_file(source_dir() / "tools" / "demo-company.sql");
  std::error_code ignored;
  fs::remove(file, ignored);
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open(base::utf8_of(file).c_str(), &raw);
  // SQLite can hand back a handle even when opening fails. It is owned before rc is checked, so it
  // is closed on the throw as well, after its message has been read.
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  if (rc != SQLITE_OK) throw Failure("cannot create " + base::utf8_of(file) + ": " + sqlite3_errmsg(raw));
  // A temporary table belongs to its connection and stays out of the company file, so the setup
  // has to run first and on the same connection for the script to see the scale.
  const std::string setup = "CREATE TEMP TABLE demo_scale(n INTEGER); INSERT INTO demo_scale VALUES (" +
                            std::to_string(scale) + ");";
  for (const std::string* text : {&setup, &sql}) {
    char* error = nullptr;
    if (sqlite3_exec(db.get(), text->c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "unknown failure";
      sqlite3_free(error);
      throw Failure("demo company: " + message);
    }
  }
}

void write_odbc_ini(const fs::path& folder, const fs::path& database, const std::string& dsn) {
  const ProgramRun run = run_program({base::utf8_of(source_dir() / "scripts" / "odbc-setup"),
                                      base::utf8_of(folder), base::utf8_of(database), dsn});
  if (run.status != 0) throw Failure("scripts/odbc-setup failed: " + run.err);
if (const auto quirks = quirk_driver()) {
    // The quirk driver, and a DSN of it over the same company file.
    std::ofstream(folder / "odbcinst.ini", std::ios::app) << "\n[Quirks]\nDriver=" << base::utf8_of(*quirks) << "\n";
    // Appending keeps what odbc-setup has just written, so this has to come after that run.
    std::ofstream(folder / "odbc.ini", std::ios::app)
        << "\n[" << dsn << "Quirks]\nDriver=Quirks\nDatabase=" << base::utf8_of(database)
        << "\nStepAPI=1\nTimeout=10000\nNoWCHAR=0\nLongNames=0\n";
  }
}

const DemoCompany& demo_company() {
  static const DemoCompany demo = [] {
    if (auto prepared = prepared_demo_company()) return *prepared;
    // Static inside the lambda, so it is created only when no prepared folder is used, and it
    // lasts until the process exits.
    static TempFolder folder;
    return make_demo_company(folder.path);
  }();
  return demo;
}

}  // namespace quarrow::test_support
