#include "support/demo_company.h"

#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/failure.h"

extern char** environ;

namespace quarrow::test_support {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a program with arguments, without a shell; fails unless it exits 0.
void run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw Failure("cannot start " + argv[0] + ": " + std::generic_category().message(rc));
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw Failure(argv[0] + " failed");
}

// The temporary folder of this process, removed at exit.
struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "quarrow-demo-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw Failure("cannot create a temporary folder");
    path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;  // best effort: a leftover temp folder harms nothing
    fs::remove_all(path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

DemoCompany make_demo_company(const fs::path& folder) {
  DemoCompany demo;
  demo.folder = folder;
  demo.database = folder / "company.db";
  demo.odbc_ini = folder / "odbc.ini";
  demo.dsn = "SageDemo";
  build_demo_company(demo.database, 1);
  write_odbc_ini(folder, demo.database, demo.dsn);
  setenv("ODBCSYSINI", folder.c_str(), 1);
  setenv("ODBCINI", demo.odbc_ini.c_str(), 1);
  return demo;
}

}  // namespace

void build_demo_company(const fs::path& file, int scale) {
  const std::string sql = read_file(fs::path(QUARROW_SOURCE_DIR) / "tools" / "demo-company.sql");
  std::error_code ignored;
  fs::remove(file, ignored);
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open(file.c_str(), &raw);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  if (rc != SQLITE_OK) throw Failure("cannot create " + file.string() + ": " + sqlite3_errmsg(raw));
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
  run_program({(fs::path(QUARROW_SOURCE_DIR) / "scripts" / "odbc-setup").string(), folder.string(),
               database.string(), dsn});
}

const DemoCompany& demo_company() {
  static TempFolder folder;
  static const DemoCompany demo = make_demo_company(folder.path);
  return demo;
}

}  // namespace quarrow::test_support
