#pragma once
// A private unixODBC set-up for the tests of one process: odbcinst.ini with
// the SQLite3 and MariaDB drivers and odbc.ini with the DSN QuarrowTestSource
// (an SQLite file), in a folder of this process, selected through ODBCSYSINI
// and ODBCINI. Call private_odbc() before the first ODBC call of the process.
#include <filesystem>
#include <string>
#include <string_view>

namespace quarrow::test {

struct PrivateOdbc {
  std::filesystem::path folder;         // this process's scratch folder
  std::filesystem::path source_file;    // the SQLite file behind QuarrowTestSource
  std::string source_dsn = "QuarrowTestSource";
  std::string mariadb_driver = "MariaDB";  // driver name in odbcinst.ini
};

const PrivateOdbc& private_odbc();

// An empty folder `name` inside the process's scratch folder.
std::filesystem::path scratch_folder(std::string_view name);

// The full path of an ODBC driver library shipped by Debian, or empty.
std::filesystem::path find_odbc_driver(std::string_view file);

}  // namespace quarrow::test
