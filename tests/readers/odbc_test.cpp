// The ODBC handles against real drivers: the failures they raise and how
// connections are made.
#include "readers/odbc.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/platform.h"
#include "support/demo_company.h"
#include "support/mariadb_server.h"
#include "support/private_odbc.h"
#include "support/scratch_folder.h"

namespace quarrow::readers {
namespace {

// Gives nullopt when no test server is available, so a caller has to check the result and skip.
// The user and password go through odbc_quote_value because a semicolon inside either would
// otherwise end its attribute.
std::optional<OdbcConnection> open_mariadb() {
  const auto server = test_support::test_mariadb_server();
  if (!server) return std::nullopt;
  test_support::private_odbc();
  return OdbcConnection::open("DRIVER={" + test_support::private_odbc().mariadb_driver + "};SERVER=" + server->host +
                              ";PORT=" + std::to_string(server->port) + ";UID=" + odbc_quote_value(server->user) +
                              ";PWD=" + odbc_quote_value(server->password) + ";CHARSET=utf8mb4;");
}

// Returns a copy of the failure, so a test can examine it after the catch block has ended.
// Exceptions of other types are not caught here and fail the calling test.
OdbcFailure failure_of(OdbcConnection& connection, const std::string& sql) {
  try {
    connection.execute(sql);
  } catch (const OdbcFailure& e) {
    return e;
  }
  ADD_FAILURE() << "no failure from " << sql;
  // With no records in it, this value also stops expect_one_record at its size check.
  return OdbcFailure({}, "");
}

// Each record's state and native code, and the text made of them.
void expect_one_record(const OdbcFailure& e, const char* state, SQLINTEGER native, const std::string& ending) {
  // ASSERT leaves only this helper, not the calling test. It has to come first because the next
  // line takes element 0.
  ASSERT_EQ(e.records().size(), 1u) << e.what();
  const OdbcDiagnostic& r = e.records()[0];
  EXPECT_EQ(r.sqlstate, state);
  EXPECT_EQ(r.native, native);
  // Only the ending is compared: drivers and driver managers put bracketed names of their own in
  // front of the message.
  EXPECT_TRUE(r.message.ends_with(ending)) << r.message;
  EXPECT_EQ(e.what(), "[" + r.sqlstate + "] " + r.message);
}

TEST(OdbcFailure, CarriesStateAndNativeCodeOfTheSqliteDriver) {
  OdbcConnection source = OdbcConnection::open(test_support::demo_company().connection_string());
  // HY000 is the general error state, so the native code 1 carries the detail. The driver repeats
  // that code in brackets at the end of its message.
  expect_one_record(failure_of(source, "SELECT * FROM NO_SUCH_TABLE"), "HY000", 1, "no such table: NO_SUCH_TABLE (1)");
}

TEST(OdbcFailure, CarriesStateNativeCodeAndWholeMessagesOfTheMariaDbDriver) {
  auto server = open_mariadb();
  if (!server) GTEST_SKIP() << "no test MariaDB server (scripts/test starts one)";
  expect_one_record(failure_of(*server, "SELEC 1"), "42000", 1064, "near 'SELEC 1' at line 1");
  // Longer than a first read of the record takes: read again, whole.
  const std::string long_text(400, 'y');
  // SIGNAL lets the test choose both the state and the text. The "]" before the expected 400
  // letters makes the count exact: 399 or 401 of them would not match.
  expect_one_record(failure_of(*server, "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = '" + long_text + "'"), "45000",
                    1644, "]" + long_text);
}

TEST(OdbcFailure, WithoutRecordsTheCallIsNamed) {
  const OdbcFailure e({}, "SQLAllocHandle failed");
  EXPECT_STREQ(e.what(), "SQLAllocHandle failed");
  // Once there are records, the second argument does not show in the text. Records are joined by
  // "; ", and their native codes, here 5 and 7, are left out.
  const OdbcFailure two({{"01000", 5, "first"}, {"HY000", 7, "second"}}, "unused");
  EXPECT_STREQ(two.what(), "[01000] first; [HY000] second");
}

// A password that holds attributes names another database file. This driver
// takes attributes from a connection string whatever their quoting; given to
// SQLConnect, the password is only ever a password.
TEST(OdbcConnection, APasswordCannotOpenAnotherDatabase) {
  test_support::ScratchFolder folder;
  {
    // ONLY_IN_OTHER exists in this file alone, so whether a SELECT on it succeeds tells which
    // database a connection opened. The block closes the file before any ODBC connection uses it.
    sqlite3* db = nullptr;
    sqlite3_open(base::utf8_of(folder / "other.db").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE ONLY_IN_OTHER (x)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const std::string dsn = test_support::demo_company().dsn;
  const std::string password = "p;Database=" + base::utf8_of(folder / "other.db") + ";";

  // This must succeed for the rest to mean anything: if the string did not lead to the other file,
  // the throw expected from connect() below would prove nothing.
  OdbcConnection by_string = OdbcConnection::open("DSN=" + dsn + ";UID=manager;PWD=" + odbc_quote_value(password));
  ASSERT_NO_THROW(by_string.execute("SELECT * FROM ONLY_IN_OTHER")) << "the fixture no longer shows the threat";

  OdbcConnection connection = OdbcConnection::connect(dsn, "manager", password);
  EXPECT_THROW(connection.execute("SELECT * FROM ONLY_IN_OTHER"), OdbcFailure);
  // Shows that the throw above came from the missing table and not from a broken connection: the
  // demo company's own table can still be read.
  EXPECT_NO_THROW(connection.execute("SELECT * FROM TAX_CODE"));

  try {
    OdbcConnection::connect("NoSuchQuarrowDsn", "manager", "");
    ADD_FAILURE() << "connected to a missing data source";
  } catch (const OdbcFailure& e) {
    ASSERT_FALSE(e.records().empty());
    // IM002 is the driver manager's state for a data source name it cannot find, so this failure
    // arises before any driver is asked to connect.
    EXPECT_EQ(e.records()[0].sqlstate, "IM002") << e.what();
  }
}

}  // namespace
}  // namespace quarrow::readers

namespace quarrow::readers {
namespace {

// A source connection's session is read-only by its engine's own mode, so a
// statement that would change the data fails there, whatever reaches it.
TEST(OdbcConnection, TheSourceSessionIsReadOnlyInItsEnginesOwnMode) {
  // Each engine is reached in two ways: connect() with the dsn, user and password is the read-only
  // session under test, while open() with setup gives the connection that makes the table, checks
  // it and drops it.
  struct Engine {
    const char* name;
    std::string dsn, user, password, setup;  // setup: a writable connection string, by the test
    const char* note;
  };
  test_support::private_odbc();
  std::vector<Engine> engines;
  test_support::ScratchFolder folder;
  const std::string file = base::utf8_of(folder / "copy.db");
  {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_close(db);
  }
  test_support::add_data_source("ReadOnlySqlite", "SQLite3", {"Database=" + file});
  engines.push_back({"SQLite", "ReadOnlySqlite", "", "", "DRIVER=SQLite3;Database=" + file + ";",
                     "The data source (SQLite) is read in a read-only session: PRAGMA query_only = 1."});
  // The PostgreSQL entry further down logs in with this same user and password.
  const std::string user = environment("QUARROW_TEST_MARIADB_USER"), password = environment("QUARROW_TEST_MARIADB_PASSWORD");
  // An engine whose port is not set is left out of the list, so SQLite is the one engine that runs
  // everywhere.
  if (const std::string port = environment("QUARROW_TEST_MARIADB_PORT"); !port.empty()) {
    // The data source names a database that may not exist yet. The setup string names none, so
    // that it can connect first and create it.
    const std::vector<std::string> at = {"SERVER=127.0.0.1", "PORT=" + port, "DATABASE=quarrow_read_only"};
    test_support::add_data_source("ReadOnlyMariaDb", test_support::private_odbc().mariadb_driver, at);
    engines.push_back({"MariaDB", "ReadOnlyMariaDb", user, password,
                       "DRIVER={" + test_support::private_odbc().mariadb_driver + "};SERVER=127.0.0.1;PORT=" + port +
                           ";UID=" + odbc_quote_value(user) + ";PWD=" + odbc_quote_value(password) + ";",
                       "read-only session: SET SESSION TRANSACTION READ ONLY."});
  }
  if (const std::string port = environment("QUARROW_TEST_POSTGRESQL_PORT"); !port.empty()) {
    const std::string database = environment("QUARROW_TEST_MATRIX_DATABASE");
    const std::vector<std::string> at = {"Servername=127.0.0.1", "Port=" + port, "Database=" + database};
    test_support::add_data_source("ReadOnlyPostgreSql", "PostgreSQL Unicode", at);
    engines.push_back({"PostgreSQL", "ReadOnlyPostgreSql", user, password,
                       "DRIVER={PostgreSQL Unicode};Servername=127.0.0.1;Port=" + port + ";Database=" + database +
                           ";UID=" + odbc_quote_value(user) + ";PWD=" + odbc_quote_value(password) + ";",
                       "The data source (PostgreSQL) is read in a read-only session: SET SESSION CHARACTERISTICS AS "
                       "TRANSACTION READ ONLY."});
  }
  // A name taken from the clock keeps runs against the same server from meeting each other's
  // tables. The remainder is at most 1000000006, which limits the suffix to ten digits.
  const std::string table =
      "quarrow_read_only_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007);
  for (const Engine& e : engines) {
    SCOPED_TRACE(e.name);
    OdbcConnection setup = OdbcConnection::open(e.setup);
    // The string_view makes this a comparison of text; two plain char pointers would be compared
    // by address.
    if (std::string_view(e.name) == "MariaDB") {
      setup.execute("CREATE DATABASE IF NOT EXISTS quarrow_read_only");
      setup.execute("USE quarrow_read_only");
    }
    setup.execute("CREATE TABLE " + table + " (X INTEGER)");
    setup.execute("INSERT INTO " + table + " VALUES (1)");
    {
      // The inner block ends the read-only connection before the rows are counted and the table is
      // dropped.
      OdbcConnection source = OdbcConnection::connect(e.dsn, e.user, e.password);
      EXPECT_TRUE(source.read_only_note().ends_with(e.note)) << source.read_only_note();
      for (const std::string& change : {"DELETE FROM " + table, "INSERT INTO " + table + " VALUES (2)",
                                        "CREATE TABLE " + table + "_copy (X INTEGER)"}) {
        SCOPED_TRACE(change);
        EXPECT_THROW(source.execute(change), OdbcFailure);
      }
      // The read has to work on the same connection, otherwise a missing table or a lost session
      // could explain the three failures above.
      EXPECT_NO_THROW(source.execute("SELECT * FROM " + table));
    }
    {
      // Counted through the writable connection: a DELETE that got through would leave 0 rows and
      // an INSERT would leave 2. The start value of -1 is no possible count, so a value that was
      // never written fails too.
      OdbcStatement count(setup);
      count.execute_direct("SELECT COUNT(*) FROM " + table);
      SQLINTEGER rows = -1;
      count.check(SQLFetch(count.get()), "SQLFetch");
      count.check(SQLGetData(count.get(), 1, SQL_C_SLONG, &rows, 0, nullptr), "SQLGetData");
      EXPECT_EQ(rows, 1);
    }
    setup.execute("DROP TABLE " + table);
  }
}

}  // namespace
}  // namespace quarrow::readers
