// The edge company (tests/readers/edge_company.py): one small table per kind
// of value at its edges (extremes, zero, NULL, dates before 1900 and of
// 9999-12-31, fractions, long and non-ASCII texts), put into the stand-in
// and into the private PostgreSQL and MariaDB servers of scripts/test, read
// by `quarrow projects` through each driver into every file export type,
// SQLite, a MySQL and a PostgreSQL database, and each output read back by
// the standard readers (the MariaDB client, psycopg2) and compared with the
// values put in. And MariaDB's dates that are no dates (month or
// day 0), kept as the driver gives them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/platform.h"
#include "readers/odbc.h"
#include "support/config_yaml.h"
#include "support/demo_company.h"
#include "support/mariadb_server.h"
#include "support/paths.h"
#include "support/postgresql_server.h"
#include "support/private_odbc.h"
#include "support/process.h"
#include "support/quarrow_process.h"
#include "support/scratch_folder.h"

namespace quarrow::readers::edges {
namespace {

using test_support::ScratchFolder;

// As UTF-8 (paths among them), on Windows too.
std::string environment(const char* name) { return base::environment_variable(name).value_or(""); }

// Runs tests/readers/edge_company.py; its output, or a failure with it.
std::string edge_company(const std::vector<std::string>& args, int* status = nullptr) {
  std::vector<std::string> argv{"/usr/bin/python3", base::utf8_of(test_support::tests_dir() / "readers" / "edge_company.py")};
  argv.insert(argv.end(), args.begin(), args.end());
  const test_support::ProgramRun run = test_support::run_program(argv);
  if (status) *status = run.status;
  else EXPECT_EQ(run.status, 0) << run.out << run.err;
  return run.out + run.err;
}

enum class Server { stand_in, postgresql, mariadb };

struct Source {
  const char* name;
  Server server;
  const char* driver;  // in the private odbcinst.ini
};

const Source kSources[] = {
    {"StandIn", Server::stand_in, "SQLite3"},
    {"PsqlOdbcUnicode", Server::postgresql, "PostgreSQL Unicode"},
    {"PsqlOdbcAnsi", Server::postgresql, "PostgreSQL ANSI"},
    {"MariaDbConnector", Server::mariadb, "MariaDB"},
};

void PrintTo(const Source& source, std::ostream* out) { *out << source.name; }

std::vector<std::string> lines(const std::string& text) { return test_support::lines_of(text); }

// One table of the edge company: the download's table it is read as, its
// own name, and the output it becomes.
struct EdgeTable {
  std::string download_table, edge_table, output;
};

std::vector<EdgeTable> edge_tables() {
  std::vector<EdgeTable> tables;
  for (const std::string& line : lines(edge_company({"queries"}))) {
    std::istringstream fields(line);
    EdgeTable t;
    if (fields >> t.download_table >> t.edge_table >> t.output) tables.push_back(t);
  }
  return tables;
}

// The MySQL and PostgreSQL target database of a source's runs.
std::string target_database(const std::string& dsn) { return "quarrow_" + dsn; }

// The settings of a run of the edge company: each table of the projects
// download read from its edge table, in the order of its ID.
std::string edge_config(const std::string& dsn, const std::string& user, const std::string& password,
                        const std::string& exporttype, Server server) {
  std::string queries = "{";
  for (const EdgeTable& t : edge_tables()) {
    if (queries.size() > 1) queries += ", ";
    queries += t.download_table + ": 'SELECT * FROM " + t.edge_table + " ORDER BY " +
               (server == Server::postgresql ? "\"ID\"" : "ID") + "'";
  }
  queries += "}";
  std::string target;
  if (exporttype == "mysql") {
    const auto mariadb = test_support::test_mariadb_server();
    target = ", DATABASE: \"" + target_database(dsn) + "\", SERVERNAME: \"127.0.0.1:" + std::to_string(mariadb->port) +
             "\", USERNAME: \"" + mariadb->user + "\", PASSWORD: \"" + mariadb->password + "\"";
  }
  if (exporttype == "postgresql") {
    const auto postgresql = test_support::test_postgresql_server();
    target = ", DATABASE: \"" + target_database(dsn) + "\", SERVERNAME: \"127.0.0.1:" +
             std::to_string(postgresql->port) + "\", USERNAME: \"" + postgresql->user + "\", PASSWORD: \"" +
             postgresql->password + "\"";
  }
  return test_support::config_yaml("  EDGE: {DSN: \"" + dsn + "\", UID: \"" + user + "\", PWD: \"" + password +
                                       "\", EXPORT_TYPE: " + exporttype + ", PREFIX: \"\"" + target + "}\n",
                                   {{"DEFAULTCONFIG", "EDGE"}, {"SQLQUERIES", queries}});
}

// The MySQL target's tables as the test reads them back from the server,
// one file OUTPUT.tsv each in `folder`, for edge_company.py check mysql.
void dump_target_tables(const std::string& dsn, const std::filesystem::path& folder) {
  test_support::MariaDbClient client(*test_support::test_mariadb_server(), target_database(dsn));
  for (const EdgeTable& t : edge_tables()) {
    std::string text;
    for (const test_support::Row& row : client.query("SELECT `index`, `ID`, `V` FROM `" + t.output + "` ORDER BY `index`")) {
      for (size_t i = 0; i < row.size(); ++i) {
        if (i > 0) text += '\t';
        if (!row[i]) {
          text += "\\N";
          continue;
        }
        for (char ch : *row[i]) {
          switch (ch) {
            case '\\': text += "\\\\"; break;
            case '\t': text += "\\t"; break;
            case '\n': text += "\\n"; break;
            case '\r': text += "\\r"; break;
            default: text += ch;
          }
        }
      }
      text += '\n';
    }
    std::ofstream(folder / (t.output + ".tsv"), std::ios::binary) << text;
  }
}

class EdgeCompany : public testing::TestWithParam<Source> {};

TEST_P(EdgeCompany, EveryExportTypeHoldsTheValuesPutIn) {
  const Source& source = GetParam();
  test_support::demo_company();  // the private ODBC set-up
  const std::string database = environment("QUARROW_TEST_MATRIX_DATABASE");
  const std::string user = environment("QUARROW_TEST_MARIADB_USER");
  const std::string password = environment("QUARROW_TEST_MARIADB_PASSWORD");
  const std::string port = environment(source.server == Server::postgresql ? "QUARROW_TEST_POSTGRESQL_PORT"
                                                                           : "QUARROW_TEST_MARIADB_PORT");
  if (source.server != Server::stand_in && (database.empty() || port.empty()))
    GTEST_SKIP() << "no PostgreSQL and MariaDB servers (scripts/test starts them)";

  ScratchFolder company;
  const std::string dsn = std::string("Edge") + source.name;
  // The two PostgreSQL drivers' tests load and read the same tables of one
  // server, and ctest may run them at once: each holds a lock of the server
  // (taken on a connection of its own) from its load to its end.
  std::optional<OdbcConnection> server_lock;
  switch (source.server) {
    case Server::stand_in:
      edge_company({"sqlite", base::utf8_of(company / "edge.db")});
      test_support::add_data_source(dsn, source.driver,
                                    {"Database=" + base::utf8_of(company / "edge.db"), "StepAPI=1", "NoWCHAR=0",
                                     "LongNames=0"});
      break;
    case Server::postgresql: {
      server_lock.emplace(OdbcConnection::open("DRIVER={PostgreSQL Unicode};Servername=127.0.0.1;Port=" + port +
                                               ";Database=" + database + ";UID=" + odbc_quote_value(user) +
                                               ";PWD=" + odbc_quote_value(password) + ";"));
      server_lock->execute("SELECT pg_advisory_lock(4542)");  // released when the connection closes
      OdbcConnection loader = OdbcConnection::open("DRIVER={PostgreSQL Unicode};Servername=127.0.0.1;Port=" + port +
                                                   ";Database=" + database + ";UID=" + odbc_quote_value(user) +
                                                   ";PWD=" + odbc_quote_value(password) + ";");
      for (const std::string& statement : lines(edge_company({"sql", "postgresql"}))) loader.execute(statement);
      test_support::add_data_source(dsn, source.driver,
                                    {"Servername=127.0.0.1", "Port=" + port, "Database=" + database, "BoolsAsChar=0"});
      break;
    }
    case Server::mariadb: {
      test_support::MariaDbClient loader(*test_support::test_mariadb_server(), database);
      for (const std::string& statement : lines(edge_company({"sql", "mariadb"}))) loader.execute(statement);
      test_support::add_data_source(dsn, source.driver, {"SERVER=127.0.0.1", "PORT=" + port, "DATABASE=" + database});
      break;
    }
  }
  const bool served = source.server != Server::stand_in;
  std::vector<std::string> exporttypes{"sqlite", "csv", "tab", "xml", "json", "excel"};
  if (test_support::test_mariadb_server()) exporttypes.push_back("mysql");
  const auto postgresql = test_support::test_postgresql_server();
  if (postgresql) {
    exporttypes.push_back("postgresql");
    test_support::drop_postgresql_database(*postgresql, target_database(dsn));
  }
  for (const std::string& exporttype : exporttypes) {
    SCOPED_TRACE(exporttype);
    ScratchFolder folder;
    folder.write("Config.yaml", edge_config(dsn, served ? user : "", served ? password : "", exporttype, source.server));
    const auto run = test_support::run_quarrow_in(folder.path(), {"projects"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    if (exporttype == "mysql") dump_target_tables(dsn, folder.path());
    int status = 0;
    const std::string differences = edge_company(
        {"check", exporttype, exporttype == "postgresql" ? target_database(dsn) : base::utf8_of(folder.path())}, &status);
    EXPECT_EQ(status, 0) << differences;
  }
  if (postgresql) test_support::drop_postgresql_database(*postgresql, target_database(dsn));
}

INSTANTIATE_TEST_SUITE_P(Drivers, EdgeCompany, testing::ValuesIn(kSources),
                         [](const testing::TestParamInfo<Source>& p) { return std::string(p.param.name); });

// Numbers keep the types their source declares in a PostgreSQL target:
// SMALLINT, INTEGER (with a NULL) and BIGINT by width, NUMERIC(p,s) with
// the source's precision and scale, read through psqlODBC and Connector/ODBC
// (edge_company.py NUMBERS); an unconstrained NUMERIC, whose scale the
// driver gives as less than its values need, stays a double, each value as
// put in.
class DeclaredNumbers : public testing::TestWithParam<Source> {};

TEST_P(DeclaredNumbers, KeepTheirTypesAndValuesInAPostgreSqlTarget) {
  const Source& source = GetParam();
  const std::string database = environment("QUARROW_TEST_MATRIX_DATABASE");
  const std::string user = environment("QUARROW_TEST_MARIADB_USER");
  const std::string password = environment("QUARROW_TEST_MARIADB_PASSWORD");
  const auto postgresql = test_support::test_postgresql_server();
  if (!postgresql || !test_support::test_mariadb_server() || database.empty())
    GTEST_SKIP() << "no PostgreSQL and MariaDB servers (scripts/test starts them)";
  test_support::demo_company();  // the private ODBC set-up
  const bool pg_source = source.server == Server::postgresql;
  const std::string server = pg_source ? "postgresql" : "mariadb";
  const std::string dsn = std::string("Numbers") + source.name;
  const std::string port = std::to_string(pg_source ? postgresql->port : test_support::test_mariadb_server()->port);
  if (pg_source) {
    OdbcConnection loader = OdbcConnection::open("DRIVER={PostgreSQL Unicode};Servername=127.0.0.1;Port=" + port +
                                                 ";Database=" + database + ";UID=" + odbc_quote_value(user) +
                                                 ";PWD=" + odbc_quote_value(password) + ";");
    for (const std::string& statement : lines(edge_company({"numbers", server}))) loader.execute(statement);
    test_support::add_data_source(dsn, source.driver, {"Servername=127.0.0.1", "Port=" + port, "Database=" + database});
  } else {
    test_support::MariaDbClient loader(*test_support::test_mariadb_server(), database);
    for (const std::string& statement : lines(edge_company({"numbers", server}))) loader.execute(statement);
    test_support::add_data_source(dsn, source.driver, {"SERVER=127.0.0.1", "PORT=" + port, "DATABASE=" + database});
  }
  const std::string target = target_database(dsn);
  test_support::drop_postgresql_database(*postgresql, target);
  ScratchFolder folder;
  folder.write("Config.yaml",
               test_support::config_yaml(
                   "  EDGE: {DSN: \"" + dsn + "\", UID: \"" + user + "\", PWD: \"" + password +
                       "\", EXPORT_TYPE: postgresql, PREFIX: \"\", DATABASE: \"" + target +
                       "\", SERVERNAME: \"127.0.0.1:" + std::to_string(postgresql->port) + "\", USERNAME: \"" +
                       postgresql->user + "\", PASSWORD: \"" + postgresql->password + "\"}\n",
                   {{"DEFAULTCONFIG", "EDGE"},
                    {"LOGLEVEL", "DEBUG"},
                    {"SQLQUERIES", std::string("{FUND: 'SELECT * FROM edge_numbers ORDER BY ") +
                                       (pg_source ? "\"ID\"" : "ID") + "'}"}}));
  const auto run = test_support::run_quarrow_in(folder.path(), {"funds"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  int status = 0;
  const std::string differences = edge_company({"check-numbers", server, target}, &status);
  EXPECT_EQ(status, 0) << differences;
  if (pg_source) {
    // The Debug line that says why the unconstrained NUMERIC stays a double.
    const std::string log = folder.read("Quarrow.log");
    EXPECT_NE(log.find("Column NU of SageFunds is declared NUMERIC("), std::string::npos) << log;
  }
  test_support::drop_postgresql_database(*postgresql, target);
}

INSTANTIATE_TEST_SUITE_P(Drivers, DeclaredNumbers, testing::Values(kSources[1], kSources[3]),
                         [](const testing::TestParamInfo<Source>& p) { return std::string(p.param.name); });

// MariaDB keeps dates with month or day 0 (sql_mode ''); Connector/ODBC
// hands their fields over as they are. Such a value is never moved to a real
// date: it stays the text of its fields, and the log says so once per column
// (a Debug line), at any READERS.
TEST(MariaDbDates, DatesThatAreNoDatesStayTheDriversFields) {
  const auto server = test_support::test_mariadb_server();
  const std::string database = environment("QUARROW_TEST_MATRIX_DATABASE");
  if (!server || database.empty()) GTEST_SKIP() << "no MariaDB server (scripts/test starts one)";
  test_support::demo_company();
  test_support::MariaDbClient loader(*server, database);
  loader.execute("SET SESSION sql_mode = ''");
  loader.execute("DROP TABLE IF EXISTS EDGE_ZERO_DATES");
  loader.execute("CREATE TABLE EDGE_ZERO_DATES (ID INT, D DATE, TS DATETIME)");
  loader.execute("INSERT INTO EDGE_ZERO_DATES VALUES (1, '2024-00-00', '2024-02-00 12:00:00'),"
                 " (2, '2024-05-17', '2024-05-17 08:30:00'), (3, '2024-03-00', NULL)");
  test_support::add_data_source("EdgeZeroDates", "MariaDB",
                                {"SERVER=127.0.0.1", "PORT=" + std::to_string(server->port), "DATABASE=" + database});
  for (const char* readers : {"1", "4"}) {
    SCOPED_TRACE(readers);
    ScratchFolder folder;
    folder.write("Config.yaml",
                 test_support::config_yaml("  EDGE: {DSN: \"EdgeZeroDates\", UID: \"" + server->user + "\", PWD: \"" +
                                               server->password + "\", EXPORT_TYPE: csv, PREFIX: \"\", READERS: " +
                                               readers + "}\n",
                                           {{"DEFAULTCONFIG", "EDGE"},
                                            {"LOGLEVEL", "DEBUG"},
                                            {"SQLQUERIES", "{FUND: 'SELECT * FROM EDGE_ZERO_DATES ORDER BY ID'}"}}));
    const auto run = test_support::run_quarrow_in(folder.path(), {"funds"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(lines(folder.read("SageFunds.csv")),
              (std::vector<std::string>{",ID,D,TS", "0,1,2024-00-00,2024-02-00 12:00:00",
                                        "1,2,2024-05-17,2024-05-17 08:30:00", "2,3,2024-03-00,"}));
    std::vector<std::string> notes;
    for (const std::string& line : lines(folder.read("Quarrow.log")))
      if (line.find("no calendar value") != std::string::npos) notes.push_back(line.substr(line.find("Column ")));
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "Column D holds dates or times that are no calendar value, such as 2024-00-00: they are kept "
                         "as the driver gave them, as texts.",
                         "Column TS holds dates or times that are no calendar value, such as 2024-02-00 12:00:00: "
                         "they are kept as the driver gave them, as texts."}));
  }
  loader.execute("DROP TABLE EDGE_ZERO_DATES");
}

}  // namespace
}  // namespace quarrow::readers::edges
