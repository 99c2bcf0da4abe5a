/*
 * Puts the demo company's folder and DSN behind one shared object, and adds data sources and
 * scratch folders inside that folder. Each function goes through private_odbc(), so the company
 * exists and the environment is set before a path is used.
 */
#include "support/private_odbc.h"

#include <fstream>

#include "base/failure.h"
#include "base/platform.h"
#include "support/demo_company.h"

namespace quarrow::test_support {
namespace fs = std::filesystem;

const PrivateOdbc& private_odbc() {
  static const PrivateOdbc odbc = [] {
    const DemoCompany& demo = demo_company();
    PrivateOdbc p;
    p.folder = demo.folder;
    p.source_dsn = demo.dsn;
    return p;
  }();
  return odbc;
}

void add_data_source(const std::string& dsn, const std::string& driver, const std::vector<std::string>& attributes) {
  private_odbc();
  const fs::path ini = demo_company().odbc_ini;
  std::ofstream out(ini, std::ios::app);
  // The leading newline keeps the section header on its own line even if the file does not end
  // with one.
  out << "\n[" << dsn << "]\nDriver=" << driver << "\n";
  for (const std::string& a : attributes) out << a << "\n";
  // A failed open shows up here too, as the stream then stays in its failed state.
  if (!out.flush()) throw Failure("cannot write " + base::utf8_of(ini));
}

fs::path scratch_folder(std::string_view name) {
  const fs::path folder = private_odbc().folder / "scratch" / name;
  // Clears what an earlier call with the same name left, so paths from that call no longer hold
  // their files.
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

}  // namespace quarrow::test_support
