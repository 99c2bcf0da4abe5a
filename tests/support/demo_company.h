#pragma once
// The demo company for tests: a Sage 50 shaped SQLite file (built from
// tools/demo-company.sql) behind a DSN of the SQLite ODBC driver, through the
// real unixODBC driver manager.
//
// demo_company() builds it once per test process, at scale 1, into a fresh
// temporary folder, writes a private odbcinst.ini / odbc.ini pair there (with
// scripts/odbc-setup: drivers "SQLite3" and "MariaDB", DSN "SageDemo") and
// points ODBCSYSINI and ODBCINI at them. Call it before the first ODBC call
// of the process (the driver manager reads the variables then); a test that
// uses the "MariaDB" driver by name also needs it. The folder is removed when
// the process ends. The file is shared: tests read it and never change it.
//
// A program under wine reaches the host's unixODBC, which reads ODBCSYSINI
// and ODBCINI only as they were when wine started: there the company is made
// beforehand (scripts/test-windows) and QUARROW_TEST_DEMO_FOLDER names its
// folder (company.db, odbc.ini and odbcinst.ini), which is then used as it is.
//
//   auto& demo = quarrow::test_support::demo_company();
//   auto connection = quarrow::readers::OdbcConnection::open(demo.connection_string());
#include <filesystem>
#include <string>

namespace quarrow::test_support {

struct DemoCompany {
  std::filesystem::path folder;    // the temporary folder holding everything below
  std::filesystem::path database;  // the company file
  std::filesystem::path odbc_ini;  // DSN definitions (ODBCINI); odbcinst.ini sits beside it
  std::string dsn;                 // "SageDemo"

  std::string connection_string() const { return "DSN=" + dsn + ";"; }
};

const DemoCompany& demo_company();

// Builds a demo company file of the given scale at `file`, replacing it.
// Throws quarrow::Failure with SQLite's text when that fails.
void build_demo_company(const std::filesystem::path& file, int scale);

// Writes the private ini pair for `database` into `folder` (scripts/odbc-setup),
// with the quirk driver "Quirks" (tests/readers/quirk_driver) where it is built
// and a DSN `dsn` + "Quirks" of it over the same file. Does not change the
// environment.
void write_odbc_ini(const std::filesystem::path& folder, const std::filesystem::path& database,
                    const std::string& dsn);

}  // namespace quarrow::test_support
