#pragma once
// The ODBC set-up of the target and activation tests: the demo company's
// private odbcinst.ini / odbc.ini (drivers "SQLite3" and "MariaDB", the DSN
// of the demo company), selected for this process. Call private_odbc()
// before the first ODBC call of the process.
#include <filesystem>
#include <string>
#include <string_view>

namespace quarrow::test_support {

struct PrivateOdbc {
  std::filesystem::path folder;            // this process's scratch folder
  std::string source_dsn;                  // the demo company's DSN
  std::string mariadb_driver = "MariaDB";  // driver name in odbcinst.ini
};

const PrivateOdbc& private_odbc();

// An empty folder `name` inside the process's scratch folder.
std::filesystem::path scratch_folder(std::string_view name);

}  // namespace quarrow::test_support
