#include "support/private_odbc.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace quarrow::test {
namespace fs = std::filesystem;

fs::path find_odbc_driver(std::string_view file) {
  std::error_code ec;
  for (const fs::path& base : {fs::path("/usr/lib"), fs::path("/usr/local/lib")}) {
    if (fs::exists(base / "odbc" / file, ec)) return base / "odbc" / file;
    for (const auto& entry : fs::directory_iterator(base, ec))
      if (fs::exists(entry.path() / "odbc" / file, ec)) return entry.path() / "odbc" / file;
  }
  return {};
}

namespace {

PrivateOdbc make_private_odbc() {
  PrivateOdbc p;
  p.folder = fs::temp_directory_path() / ("quarrow-tests-" + std::to_string(getpid()));
  fs::remove_all(p.folder);
  fs::create_directories(p.folder);
  p.source_file = p.folder / "source.db";
  {
    std::ofstream inst(p.folder / "odbcinst.ini");
    inst << "[SQLite3]\nDriver=" << find_odbc_driver("libsqlite3odbc.so").string() << "\n\n"
         << "[" << p.mariadb_driver << "]\nDriver=" << find_odbc_driver("libmaodbc.so").string() << "\n";
    std::ofstream ini(p.folder / "odbc.ini");
    ini << "[" << p.source_dsn << "]\nDriver=SQLite3\nDatabase=" << p.source_file.string() << "\n";
    if (!inst || !ini) throw std::runtime_error("cannot write the private ODBC set-up");
  }
  setenv("ODBCSYSINI", p.folder.c_str(), 1);
  setenv("ODBCINI", (p.folder / "odbc.ini").c_str(), 1);
  return p;
}

}  // namespace

const PrivateOdbc& private_odbc() {
  // Removed again when the process ends.
  static const struct Holder {
    PrivateOdbc p = make_private_odbc();
    ~Holder() {
      std::error_code ec;
      fs::remove_all(p.folder, ec);
    }
  } holder;
  return holder.p;
}

fs::path scratch_folder(std::string_view name) {
  const fs::path folder = private_odbc().folder / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

}  // namespace quarrow::test
