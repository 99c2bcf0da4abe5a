// `quarrow all` into a PostgreSQL database holds what `quarrow all` into an
// SQLite file holds: the same tables, columns, row counts and values, read
// back through independent clients (Python's sqlite3 and psycopg2), at
// READERS 1 and, replacing every table, at READERS 4.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/platform.h"
#include "support/config_yaml.h"
#include "support/demo_company.h"
#include "support/paths.h"
#include "support/postgresql_server.h"
#include "support/process.h"
#include "support/quarrow_process.h"
#include "support/scratch_folder.h"

namespace quarrow::downloads {
namespace {

using test_support::ScratchFolder;

std::string postgres_run_config(const std::string& exporttype, const test_support::SettingChanges& keys) {
  return test_support::config_yaml(
      test_support::NamedConfig{.name = "DEMO", .export_type = exporttype, .prefix = "", .more = keys}.text(),
      {{"FILTERDELETED", "\"YES\""}});
}

TEST(PostgresRun, AllHoldsWhatAllIntoSqliteHoldsAndASecondRunReplacesEveryTable) {
  const auto server = test_support::test_postgresql_server();
  if (!server) GTEST_SKIP() << "no test PostgreSQL server (scripts/test starts it)";
  test_support::demo_company();  // the DSN for the runs
  const std::string database = "Quarrow Run " + std::to_string(getpid());
  test_support::drop_postgresql_database(*server, database);

  ScratchFolder lite;
  lite.write("Config.yaml", postgres_run_config("sqlite", {}));
  const auto reference = test_support::run_quarrow_in(lite.path(), {"all"});
  ASSERT_EQ(reference.status, 0) << reference.out << reference.err;

  ScratchFolder folder;
  test_support::SettingChanges keys = {{"DATABASE", "\"" + database + "\""},
                                       {"SERVERNAME", "\"127.0.0.1:" + std::to_string(server->port) + "\""},
                                       {"USERNAME", "\"" + server->user + "\""},
                                       {"PASSWORD", "\"" + server->password + "\""}};
  for (const char* readers : {"1", "4"}) {
    SCOPED_TRACE(std::string("READERS ") + readers);
    keys.emplace_back("READERS", readers);
    folder.write("Config.yaml", postgres_run_config("postgresql", keys));
    const auto run = test_support::run_quarrow_in(folder.path(), {"all"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Number of data exports run: 34"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(server->password), std::string::npos);
    const auto compared = test_support::run_program(
        {"/usr/bin/python3", base::utf8_of(test_support::tests_dir() / "downloads/compare_postgresql.py"),
         base::utf8_of(lite.path() / "Quarrow.db"), server->host, std::to_string(server->port), server->user, database},
        {}, {}, {{"PGPASSWORD", server->password}});
    EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
    keys.pop_back();
  }
  test_support::drop_postgresql_database(*server, database);
}

// Two runs from two working folders into one database at once: the second
// waits for the first's advisory lock, both write everything, and no work
// table is left.
TEST(PostgresRun, TwoRunsFromTwoFoldersTakeTurnsAtOneDatabase) {
  const auto server = test_support::test_postgresql_server();
  if (!server) GTEST_SKIP() << "no test PostgreSQL server (scripts/test starts it)";
  test_support::demo_company();  // the DSN for the runs
  const std::string database = "quarrow_two_runs_" + std::to_string(getpid());
  test_support::make_postgresql_database(*server, database);
  test_support::SettingChanges keys = {{"DATABASE", database},
                                       {"SERVERNAME", "\"127.0.0.1:" + std::to_string(server->port) + "\""},
                                       {"USERNAME", "\"" + server->user + "\""},
                                       {"PASSWORD", "\"" + server->password + "\""}};
  ScratchFolder folders[2];
  test_support::QuarrowRun runs[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    if (i) keys.emplace_back("READERS", "4");
    folders[i].write("Config.yaml", postgres_run_config("postgresql", keys));
    threads[i] = std::thread([&, i] { runs[i] = test_support::run_quarrow_in(folders[i].path(), {"all"}); });
  }
  for (auto& t : threads) t.join();
  for (const auto& run : runs) {
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Number of data exports run: 34"), std::string::npos) << run.out;
  }
  test_support::PostgresClient client(*server, database);
  EXPECT_EQ(client.query("SELECT tablename FROM pg_tables WHERE tablename LIKE 'quarrow%'"),
            std::vector<test_support::Row>{});
  EXPECT_EQ(client.query("SELECT count(*) FROM pg_tables WHERE schemaname = current_schema()"),
            std::vector<test_support::Row>{{std::string("44")}});
  test_support::drop_postgresql_database(*server, database);
}

// A reader holds a transaction on a table past the lock wait of the run that
// replaces it: that table's write fails saying why, ending its download
// there; its old table stays as it was, no work table is left, the other
// downloads' tables are written, and the run ends with status 1.
TEST(PostgresRun, AReaderHoldingATablePastTheLockWaitFailsThatTableAlone) {
  const auto server = test_support::test_postgresql_server();
  if (!server) GTEST_SKIP() << "no test PostgreSQL server (scripts/test starts it)";
  test_support::demo_company();  // the DSN for the runs
  const std::string database = "quarrow_held_" + std::to_string(getpid());
  test_support::make_postgresql_database(*server, database);
  ScratchFolder folder;
  folder.write("Config.yaml",
               postgres_run_config("postgresql", {{"DATABASE", database},
                                                  {"SERVERNAME", "\"127.0.0.1:" + std::to_string(server->port) + "\""},
                                                  {"USERNAME", "\"" + server->user + "\""},
                                                  {"PASSWORD", "\"" + server->password + "\""},
                                                  {"READERS", "4"}}));
  const auto first = test_support::run_quarrow_in(folder.path(), {"all"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  test_support::PostgresClient client(*server, database);
  const auto count = [&](const char* table) {
    return client.query(std::string("SELECT count(*) FROM \"") + table + "\"").at(0).at(0).value_or("");
  };
  const std::string suppliers = count("SageSuppliers");
  // Marks of the old tables: a row fewer.
  for (const char* table : {"SageCustomers", "SageSuppliers"})
    client.execute(std::string("DELETE FROM \"") + table + "\" WHERE \"index\" = 0");
  const std::string kept = count("SageCustomers");

  test_support::PostgresClient reader(*server, database);
  reader.execute("BEGIN");
  reader.query("SELECT count(*) FROM \"SageCustomers\"");
  const auto second = test_support::run_quarrow_in(folder.path(), {"all"});
  reader.execute("COMMIT");
  EXPECT_EQ(second.status, 1) << second.out << second.err;
  EXPECT_NE(second.out.find("Cannot insert new Sage Customers: canceling statement due to lock timeout (another "
                            "session held the table for 30 seconds)"),
            std::string::npos)
      << second.out;
  EXPECT_NE(second.out.find("Number of data exports run: 33"), std::string::npos) << second.out;
  EXPECT_EQ(count("SageCustomers"), kept);
  EXPECT_EQ(count("SageSuppliers"), suppliers);
  EXPECT_EQ(client.query("SELECT tablename FROM pg_tables WHERE tablename LIKE 'quarrow%'"),
            std::vector<test_support::Row>{});
  test_support::drop_postgresql_database(*server, database);
}

}  // namespace
}  // namespace quarrow::downloads
