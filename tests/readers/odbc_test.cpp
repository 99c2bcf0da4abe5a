// The ODBC handles against real drivers: the failures they raise and how
// connections are made.
#include "readers/odbc.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>

#include "base/platform.h"
#include "support/demo_company.h"
#include "support/mariadb_server.h"
#include "support/private_odbc.h"
#include "support/scratch_folder.h"

namespace quarrow::readers {
namespace {

std::optional<OdbcConnection> open_mariadb() {
  const auto server = test_support::test_mariadb_server();
  if (!server) return std::nullopt;
  test_support::private_odbc();
  return OdbcConnection::open("DRIVER={" + test_support::private_odbc().mariadb_driver + "};SERVER=" + server->host +
                              ";PORT=" + std::to_string(server->port) + ";UID=" + odbc_quote_value(server->user) +
                              ";PWD=" + odbc_quote_value(server->password) + ";CHARSET=utf8mb4;");
}

OdbcFailure failure_of(OdbcConnection& connection, const std::string& sql) {
  try {
    connection.execute(sql);
  } catch (const OdbcFailure& e) {
    return e;
  }
  ADD_FAILURE() << "no failure from " << sql;
  return OdbcFailure({}, "");
}

// Each record's state and native code, and the text made of them.
void expect_one_record(const OdbcFailure& e, const char* state, SQLINTEGER native, const std::string& ending) {
  ASSERT_EQ(e.records().size(), 1u) << e.what();
  const OdbcDiagnostic& r = e.records()[0];
  EXPECT_EQ(r.sqlstate, state);
  EXPECT_EQ(r.native, native);
  EXPECT_TRUE(r.message.ends_with(ending)) << r.message;
  EXPECT_EQ(e.what(), "[" + r.sqlstate + "] " + r.message);
}

TEST(OdbcFailure, CarriesStateAndNativeCodeOfTheSqliteDriver) {
  OdbcConnection source = OdbcConnection::open(test_support::demo_company().connection_string());
  expect_one_record(failure_of(source, "SELECT * FROM NO_SUCH_TABLE"), "HY000", 1, "no such table: NO_SUCH_TABLE (1)");
}

TEST(OdbcFailure, CarriesStateNativeCodeAndWholeMessagesOfTheMariaDbDriver) {
  auto server = open_mariadb();
  if (!server) GTEST_SKIP() << "no test MariaDB server (scripts/test starts one)";
  expect_one_record(failure_of(*server, "SELEC 1"), "42000", 1064, "near 'SELEC 1' at line 1");
  // Longer than a first read of the record takes: read again, whole.
  const std::string long_text(400, 'y');
  expect_one_record(failure_of(*server, "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = '" + long_text + "'"), "45000",
                    1644, "]" + long_text);
}

TEST(OdbcFailure, WithoutRecordsTheCallIsNamed) {
  const OdbcFailure e({}, "SQLAllocHandle failed");
  EXPECT_STREQ(e.what(), "SQLAllocHandle failed");
  const OdbcFailure two({{"01000", 5, "first"}, {"HY000", 7, "second"}}, "unused");
  EXPECT_STREQ(two.what(), "[01000] first; [HY000] second");
}

// A password that holds attributes names another database file. This driver
// takes attributes from a connection string whatever their quoting; given to
// SQLConnect, the password is only ever a password.
TEST(OdbcConnection, APasswordCannotOpenAnotherDatabase) {
  test_support::ScratchFolder folder;
  {
    sqlite3* db = nullptr;
    sqlite3_open(base::utf8_of(folder / "other.db").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE ONLY_IN_OTHER (x)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const std::string dsn = test_support::demo_company().dsn;
  const std::string password = "p;Database=" + base::utf8_of(folder / "other.db") + ";";

  OdbcConnection by_string = OdbcConnection::open("DSN=" + dsn + ";UID=manager;PWD=" + odbc_quote_value(password));
  ASSERT_NO_THROW(by_string.execute("SELECT * FROM ONLY_IN_OTHER")) << "the fixture no longer shows the threat";

  OdbcConnection connection = OdbcConnection::connect(dsn, "manager", password);
  EXPECT_THROW(connection.execute("SELECT * FROM ONLY_IN_OTHER"), OdbcFailure);
  EXPECT_NO_THROW(connection.execute("SELECT * FROM TAX_CODE"));

  try {
    OdbcConnection::connect("NoSuchQuarrowDsn", "manager", "");
    ADD_FAILURE() << "connected to a missing data source";
  } catch (const OdbcFailure& e) {
    ASSERT_FALSE(e.records().empty());
    EXPECT_EQ(e.records()[0].sqlstate, "IM002") << e.what();
  }
}

}  // namespace
}  // namespace quarrow::readers
