#pragma once
// The ODBC set-up of the tests: the demo company's private odbcinst.ini /
// odbc.ini (drivers "SQLite3", "MariaDB", "PostgreSQL Unicode" and
// "PostgreSQL ANSI" where installed, the DSN of the demo company), selected
// for this process. Call private_odbc() before the first ODBC call of the
// process.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarrow::test_support {

struct PrivateOdbc {
  std::filesystem::path folder;            // this process's scratch folder
  std::string source_dsn;                  // the demo company's DSN
  std::string mariadb_driver = "MariaDB";  // driver name in odbcinst.ini
};

const PrivateOdbc& private_odbc();

// Adds the DSN `dsn` of the private odbcinst.ini's `driver` to the private
// odbc.ini, with `attributes` ("KEY=VALUE" each). The programs started
// afterwards see it; the driver manager of this process may have read the
// file already.
void add_data_source(const std::string& dsn, const std::string& driver, const std::vector<std::string>& attributes);

// An empty folder `name` inside the process's scratch folder.
std::filesystem::path scratch_folder(std::string_view name);

}  // namespace quarrow::test_support
