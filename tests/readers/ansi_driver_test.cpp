// psqlODBC's ANSI driver, which refuses wide characters, against the private
// PostgreSQL server (tests/support/services.sh): a query, the column names
// and the driver's messages beyond ASCII come as they were written, as
// through its Unicode driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "readers/odbc.h"
#include "readers/odbc_reader.h"
#include "support/demo_company.h"

namespace quarrow::readers::edges {
namespace {

// Gives nullopt when the port, database or user is unset in the environment; an unset password
// alone counts as empty. The result depends on the driver only through its name, so one check in
// the test covers both drivers.
std::optional<std::string> postgresql_connection_string(const std::string& driver) {
  const char* port = std::getenv("QUARROW_TEST_POSTGRESQL_PORT");
  const char* database = std::getenv("QUARROW_TEST_MATRIX_DATABASE");
  const char* user = std::getenv("QUARROW_TEST_MARIADB_USER");
  const char* password = std::getenv("QUARROW_TEST_MARIADB_PASSWORD");
  if (!port || !database || !user) return std::nullopt;
  test_support::demo_company();  // the private odbcinst.ini names the PostgreSQL drivers
  return "DRIVER={" + driver + "};Servername=127.0.0.1;Port=" + odbc_quote_value(port) +
         ";Database=" + odbc_quote_value(database) + ";UID=" + odbc_quote_value(user) +
         ";PWD=" + odbc_quote_value(password ? password : "") + ";BoolsAsChar=0;";
}

TEST(PostgreSqlAnsiDriver, QueriesNamesAndMessagesBeyondAsciiComeAsWritten) {
  const auto unicode = postgresql_connection_string("PostgreSQL Unicode");
  if (!unicode) GTEST_SKIP() << "no PostgreSQL server (scripts/test starts one)";
  OdbcConnection loader = OdbcConnection::open(*unicode);
  loader.execute("DROP TABLE IF EXISTS ansi_names");
  // The bytes C3 89 are É in UTF-8; the hex escape ends there because N is no hex digit. Unquoted,
  // PostgreSQL would fold the name to lower case.
  loader.execute("CREATE TABLE ansi_names (\"PR\xC3\x89NOM\" varchar(20), \"N\" integer)");
  // The second row shows that the WHERE clause filters: one row must come back, and a garbled
  // literal would match none.
  loader.execute("INSERT INTO ansi_names VALUES ('Zo\xC3\xAB', 1), ('Ana', 2)");

  for (const char* driver : {"PostgreSQL ANSI", "PostgreSQL Unicode"}) {
    SCOPED_TRACE(driver);
    OdbcConnection connection = OdbcConnection::open(*postgresql_connection_string(driver));
    const table::ResultTable table = read_result_table(
        "SELECT \"PR\xC3\x89NOM\", \"N\" FROM ansi_names WHERE \"PR\xC3\x89NOM\" = 'Zo\xC3\xAB'", connection);
    ASSERT_EQ(table.column_count(), 2u);
    EXPECT_EQ(table.columns()[0].name(), "PR\xC3\x89NOM");
    ASSERT_EQ(table.row_count(), 1u);
    EXPECT_EQ(table::ColumnReader(table.columns()[0]).at(0).text, "Zo\xC3\xAB");
    // Compares as std::string, since == on two char pointers would compare addresses.
    EXPECT_EQ(connection.driver_traits().narrow_texts, std::string(driver) == "PostgreSQL ANSI");
    try {
      // The cast fails on the server, whose message quotes the rejected text, so the message
      // itself carries a character beyond ASCII.
      read_result_table("SELECT CAST('Zo\xC3\xAB' AS integer)", connection);
      ADD_FAILURE() << "no failure";
    } catch (const OdbcFailure& failure) {
      EXPECT_NE(std::string(failure.what()).find("\"Zo\xC3\xAB\""), std::string::npos) << failure.what();
    }
  }
  // A failed ASSERT returns before this line; the DROP TABLE IF EXISTS at the start then clears
  // the leftover table on the next run.
  loader.execute("DROP TABLE ansi_names");
}

}  // namespace
}  // namespace quarrow::readers::edges
