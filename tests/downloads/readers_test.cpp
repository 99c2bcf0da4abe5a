// READERS above 1 changes how a run reads, never what it writes or says:
// `quarrow all` on the demo company at READERS 1 and at READERS 4, for every
// export type, gives the same outputs (every SQLite and MariaDB table's
// definition and rows, every file byte for byte) and the same console and
// log lines but for the time stamps and the running time. Nor does a memory
// budget that the tables exceed (MEMORYBUDGET 0: every finished block of
// every table goes to the spill file), at READERS 1 and 4.
#include <zip.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/platform.h"
#include "support/config_yaml.h"
#include "support/demo_company.h"
#include "support/mariadb_server.h"
#include "support/output_dump.h"
#include "support/quarrow_process.h"
#include "support/scratch_folder.h"

namespace quarrow::downloads {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchFolder;

constexpr const char* kDatabase = "quarrow_readers";

// DEMO with the export type and the further keys given (READERS, the server's).
std::string config_yaml(const std::string& exporttype, const test_support::SettingChanges& keys,
                        const std::string& budget = "") {
  return test_support::config_yaml(
      test_support::NamedConfig{.name = "DEMO", .export_type = exporttype, .prefix = "p_", .more = keys}.text(),
      {{"LOGLEVEL", "DEBUG"}, {"FILTERDELETED", "\"YES\""}, {"MEMORYBUDGET", budget}});
}

// Every table of the MariaDB database: its definition and its rows in row-number order.
std::string mariadb_dump(const test_support::MariaDbServer& server, const char* database = kDatabase) {
  test_support::MariaDbClient client(server, database);
  std::string out;
  for (const auto& table : client.query("SHOW TABLES")) {
    const std::string name = table.at(0).value();
    out += client.query("SHOW CREATE TABLE `" + name + "`").at(0).at(1).value() + "\n";
    for (const auto& row : client.query("SELECT * FROM `" + name + "` ORDER BY `index`")) {
      for (const auto& cell : row) out += (cell ? "v" + *cell : std::string("null")) + "|";
      out += '\n';
    }
  }
  return out;
}

// The parts of a workbook but the time stamps of its document properties.
std::map<std::string, std::string> workbook_parts(const fs::path& file) {
  std::map<std::string, std::string> parts;
  int error = 0;
  zip_t* archive = zip_open(quarrow::base::utf8_of(file).c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(archive, nullptr) << file;
  if (!archive) return parts;
  const std::regex stamp("<dcterms:(created|modified)[^<]*</dcterms:(created|modified)>");
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    std::string bytes(static_cast<size_t>(st.size), '\0');
    zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    EXPECT_EQ(zip_fread(f, bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    if (std::string(st.name) == "docProps/core.xml") bytes = std::regex_replace(bytes, stamp, "");
    parts[st.name] = bytes;
  }
  zip_close(archive);
  return parts;
}

struct Outputs {
  std::vector<std::string> console;
  std::vector<std::string> log;
  std::map<std::string, std::string> files;  // name: bytes, or a workbook part, or the dump of a database
};

// `budget`: the MEMORYBUDGET text, or empty for none.
Outputs run_all(const std::string& exporttype, const test_support::SettingChanges& keys,
                const std::optional<test_support::MariaDbServer>& server, const std::string& budget = "") {
  ScratchFolder folder;
  folder.write("Config.yaml", config_yaml(exporttype, keys, budget));
  if (server) test_support::MariaDbClient(*server).execute(std::string("DROP DATABASE IF EXISTS ") + kDatabase);
  const auto run = test_support::run_quarrow_in(folder.path(), {"all"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  Outputs o{test_support::comparable_lines(run.out, folder.path(), false),
             test_support::comparable_lines(folder.read("Quarrow.log"), folder.path(), true), {}};
  EXPECT_NE(std::find(o.console.begin(), o.console.end(), "Number of data exports run: 34"), o.console.end());
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    if (name == "Config.yaml" || name == "Quarrow.log" || entry.is_directory()) continue;
    if (name.ends_with(".db")) {
      o.files[name] = test_support::sqlite_dump(entry.path());
    } else if (name.ends_with(".xlsx")) {
      for (auto& [part, bytes] : workbook_parts(entry.path())) o.files[name + ":" + part] = std::move(bytes);
    } else {
      o.files[name] = folder.read(name);
    }
  }
  if (server) o.files["mariadb"] = mariadb_dump(*server);
  return o;
}

// The outputs and lines of `all` at READERS 1 and 4, and at both with every
// table spilled, compared.
void expect_same_at_readers_1_and_4(const std::string& exporttype,
                                    const std::optional<test_support::MariaDbServer>& mysql) {
  test_support::SettingChanges keys;
  if (mysql)
    keys = {{"DATABASE", kDatabase},
            {"SERVERNAME", "\"127.0.0.1:" + std::to_string(mysql->port) + "\""},
            {"USERNAME", "\"" + mysql->user + "\""},
            {"PASSWORD", "\"" + mysql->password + "\""}};
  const Outputs one = run_all(exporttype, keys, mysql);  // READERS missing: 1
  EXPECT_GT(one.files.size(), 0u);
  std::vector<std::pair<std::string, Outputs>> others;
  others.emplace_back("spilled", run_all(exporttype, keys, mysql, "0"));
  keys.emplace_back("READERS", "4");
  others.emplace_back("READERS 4", run_all(exporttype, keys, mysql));
  others.emplace_back("spilled, READERS 4", run_all(exporttype, keys, mysql, "0"));
  for (const auto& [what, other] : others) {
    SCOPED_TRACE(what);
    EXPECT_EQ(other.console, one.console);
    EXPECT_EQ(other.log, one.log);
    ASSERT_EQ(other.files.size(), one.files.size());
    for (const auto& [name, bytes] : one.files) {
      const auto found = other.files.find(name);
      ASSERT_NE(found, other.files.end()) << name;
      EXPECT_TRUE(found->second == bytes) << name << " differs";
    }
  }
  if (mysql) test_support::MariaDbClient(*mysql).execute(std::string("DROP DATABASE IF EXISTS ") + kDatabase);
}

TEST(Readers, AllAtReaders1And4GivesTheSameOutputsAndLinesForTheFileTypesAndSqlite) {
  test_support::demo_company();  // the DSN for the runs
  for (const char* exporttype : {"sqlite", "csv", "tab", "xml", "json", "excel"}) {
    SCOPED_TRACE(exporttype);
    expect_same_at_readers_1_and_4(exporttype, std::nullopt);
  }
}

// MySQL by local data, and by INSERT with its one Info line where the server refuses local data.
TEST(Readers, AllAtReaders1And4GivesTheSameOutputsAndLinesForMySql) {
  const auto server = test_support::test_mariadb_server();
  const auto without_local_data = test_support::test_mariadb_server_without_local_infile();
  if (!server || !without_local_data) GTEST_SKIP() << "no test MariaDB servers (scripts/test starts them)";
  test_support::demo_company();  // the DSN for the runs
  for (const auto& mysql : {server, without_local_data}) {
    SCOPED_TRACE("mysql on port " + std::to_string(mysql->port));
    expect_same_at_readers_1_and_4("mysql", mysql);
  }
}

// A MySQL target builds tables beside the writing thread and lets the
// downloads overlap, each saying what it has to say once those before it
// have; an SQLite target writes one download after the other. Both say the
// same, in the same order, but for the export type and the SQLite views.
TEST(Readers, AllIntoMySqlSaysWhatAllIntoSqliteSaysInTheSameOrder) {
  const auto server = test_support::test_mariadb_server();
  if (!server) GTEST_SKIP() << "no test MariaDB server (scripts/test starts one)";
  test_support::demo_company();  // the DSN for the runs
  const auto but_the_target = [](std::vector<std::string> lines) {
    std::erase_if(lines, [](const std::string& l) {
      return l.find("Export type = ") != std::string::npos || l.find("SQLite Views download starting...") != std::string::npos ||
             l.find("No SQLite views found") != std::string::npos;
    });
    return lines;
  };
  // Of this process: other suites write the server's databases meanwhile.
  const std::string database = "quarrow_order_" + std::to_string(getpid());
  test_support::MariaDbClient(*server).execute("DROP DATABASE IF EXISTS " + database);
  const Outputs sqlite = run_all("sqlite", {}, std::nullopt);
  const Outputs mysql = run_all("mysql",
                                {{"DATABASE", database},
                                 {"SERVERNAME", "\"127.0.0.1:" + std::to_string(server->port) + "\""},
                                 {"USERNAME", "\"" + server->user + "\""},
                                 {"PASSWORD", "\"" + server->password + "\""}},
                                std::nullopt);
  EXPECT_EQ(but_the_target(mysql.console), but_the_target(sqlite.console));
  EXPECT_EQ(but_the_target(mysql.log), but_the_target(sqlite.log));
  test_support::MariaDbClient(*server).execute("DROP DATABASE IF EXISTS " + database);
}

// A user who may hold only two connections (the run's lock on the database
// and one more) gets what a user without a limit gets, at READERS 1 and 4:
// every table, the same console and log lines but for Debug ones, and no
// work table left.
TEST(Readers, AllIntoMySqlForAUserOfTwoConnectionsWritesWhatAnyUserWrites) {
  const auto server = test_support::test_mariadb_server();
  if (!server) GTEST_SKIP() << "no test MariaDB server (scripts/test starts one)";
  test_support::demo_company();  // the DSN for the runs
  // Of this process: other suites write the server's databases meanwhile.
  const std::string database = "quarrow_limit_" + std::to_string(getpid());
  const std::string account = "'" + database + "'@'127.0.0.1'";
  test_support::MariaDbClient admin(*server);
  admin.execute("DROP USER IF EXISTS " + account);
  admin.execute("CREATE USER " + account + " IDENTIFIED BY 'limited' WITH MAX_USER_CONNECTIONS 2");
  admin.execute("GRANT ALL PRIVILEGES ON `" + database + "`.* TO " + account);
  const auto but_debug = [](std::vector<std::string> lines) {
    std::erase_if(lines, [](const std::string& l) { return l.starts_with(" | DEBUG "); });
    return lines;
  };
  struct Written {
    std::vector<std::string> console, log;
    std::string tables;
  };
  const auto run = [&](const std::string& user, const std::string& password, const char* readers) {
    admin.execute("DROP DATABASE IF EXISTS `" + database + "`");
    ScratchFolder folder;
    folder.write("Config.yaml", config_yaml("mysql", {{"DATABASE", database},
                                                      {"SERVERNAME", "\"127.0.0.1:" + std::to_string(server->port) + "\""},
                                                      {"USERNAME", "\"" + user + "\""},
                                                      {"PASSWORD", "\"" + password + "\""},
                                                      {"READERS", readers}}));
    const auto done = test_support::run_quarrow_in(folder.path(), {"all"});
    EXPECT_EQ(done.status, 0) << done.out << done.err;
    return Written{test_support::comparable_lines(done.out, folder.path(), false),
                   but_debug(test_support::comparable_lines(folder.read("Quarrow.log"), folder.path(), true)),
                   mariadb_dump(*server, database.c_str())};
  };
  const Written unlimited = run(server->user, server->password, "4");
  EXPECT_NE(std::find(unlimited.console.begin(), unlimited.console.end(), "Number of data exports run: 34"),
            unlimited.console.end());
  for (const char* readers : {"1", "4"}) {
    SCOPED_TRACE(std::string("READERS ") + readers);
    const Written limited = run(database, "limited", readers);
    EXPECT_EQ(limited.console, unlimited.console);
    EXPECT_EQ(limited.log, unlimited.log);
    EXPECT_TRUE(limited.tables == unlimited.tables) << "the tables differ from those of a user without a limit";
    EXPECT_EQ(limited.tables.find("CREATE TABLE `quarrow_"), std::string::npos) << "a work table is left";
  }
  admin.execute("DROP DATABASE IF EXISTS `" + database + "`");
  admin.execute("DROP USER " + account);
}

// Two runs from two working folders into one MariaDB database, at once:
// each either writes everything or fails clearly because the other holds
// the database for longer than the wait; at least one writes everything,
// and no work table is left.
TEST(Readers, TwoRunsIntoOneDatabaseFromTwoFoldersDoNotTripOverEachOther) {
  const auto server = test_support::test_mariadb_server();
  if (!server) GTEST_SKIP() << "no test MariaDB server (scripts/test starts one)";
  constexpr const char* kTwoRuns = "quarrow_two_runs";
  test_support::demo_company();  // the DSN for the runs
  test_support::MariaDbClient(*server).execute(std::string("DROP DATABASE IF EXISTS ") + kTwoRuns);
  test_support::SettingChanges keys = {{"DATABASE", kTwoRuns},
                                       {"SERVERNAME", "\"127.0.0.1:" + std::to_string(server->port) + "\""},
                                       {"USERNAME", "\"" + server->user + "\""},
                                       {"PASSWORD", "\"" + server->password + "\""}};
  ScratchFolder folders[2];
  test_support::QuarrowRun runs[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    if (i) keys.emplace_back("READERS", "4");
    folders[i].write("Config.yaml", config_yaml("mysql", keys));
    threads[i] = std::thread([&, i] { runs[i] = test_support::run_quarrow_in(folders[i].path(), {"all"}); });
  }
  for (auto& t : threads) t.join();
  int complete = 0;
  for (const auto& run : runs) {
    if (run.status == 0) {
      ++complete;
      EXPECT_NE(run.out.find("Number of data exports run: 34"), std::string::npos) << run.out;
    } else {
      EXPECT_NE(run.out.find(std::string(": another Quarrow run is writing database ") + kTwoRuns), std::string::npos)
          << run.out << run.err;
    }
    EXPECT_EQ(run.out.find("doesn't exist"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("already exists"), std::string::npos) << run.out;
  }
  EXPECT_GE(complete, 1);
  test_support::MariaDbClient client(*server, kTwoRuns);
  EXPECT_EQ(client.query("SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE() AND "
                         "table_name LIKE 'quarrow%'"),
            std::vector<test_support::Row>{});
  // Every table as a run on its own writes it.
  const std::string both = mariadb_dump(*server, kTwoRuns);
  EXPECT_EQ(test_support::run_quarrow_in(folders[0].path(), {"all"}).status, 0);
  EXPECT_TRUE(mariadb_dump(*server, kTwoRuns) == both) << "the tables differ from those of a run on its own";
  client.execute(std::string("DROP DATABASE ") + kTwoRuns);
}

}  // namespace
}  // namespace quarrow::downloads
