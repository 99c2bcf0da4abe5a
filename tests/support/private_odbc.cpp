#include "support/private_odbc.h"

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

fs::path scratch_folder(std::string_view name) {
  const fs::path folder = private_odbc().folder / "scratch" / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

}  // namespace quarrow::test_support
