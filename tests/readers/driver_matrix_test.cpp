// The driver matrix: `quarrow all` read through every real ODBC driver that
// runs here gives what it gives through the stand-in. scripts/test loads the
// demo company (scale 1) into a private PostgreSQL and MariaDB server
// (tests/support/services.sh, tools/demo-company-server.py), cut to what
// both servers store: timestamp fractions to microseconds. The reference is
// the run through the SQLite stand-in over that cut copy; each driver's runs,
// at READERS 1 and 4, to sqlite and to csv, must write the same tables cell
// by cell (storage class and value) and the same files byte for byte, print
// the same console lines and log the same records (the Debug ones aside,
// which the log alone holds: at READERS 4 PostgreSQL refuses the query of a
// table's keys, whose unquoted names it folds to lower case, and the table
// is read whole, with a Debug line that says so).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "base/platform.h"
#include "readers/odbc.h"
#include "readers/odbc_reader.h"
#include "support/config_yaml.h"
#include "support/output_dump.h"
#include "support/private_odbc.h"
#include "support/quarrow_process.h"
#include "support/scratch_folder.h"

namespace quarrow::readers {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchFolder;

enum class Server { postgresql, mariadb };

// One driver of the matrix: its name in the private odbcinst.ini, its
// server, and the DSN options it is read with beyond the server's address:
// psqlODBC BoolsAsChar=0, booleans as SQL_BIT (1, its default, gives them as
// the texts "1" and "0"); MariaDB Connector/ODBC needs none (every text,
// emojis too, comes whole without a CHARSET). Every driver runs with
// Threading=0 in odbcinst.ini (scripts/odbc-setup), so that its connections
// read at once at READERS 4; it changes speed, not values.
struct Driver {
  const char* name;
  const char* odbc_driver;
  Server server;
  std::vector<std::string> options;
};

const Driver kDrivers[] = {
    {"PsqlOdbcUnicode", "PostgreSQL Unicode", Server::postgresql, {"BoolsAsChar=0"}},
    {"PsqlOdbcAnsi", "PostgreSQL ANSI", Server::postgresql, {"BoolsAsChar=0"}},
    {"MariaDbConnector", "MariaDB", Server::mariadb, {}},
};

void PrintTo(const Driver& driver, std::ostream* out) { *out << driver.name; }

// As UTF-8 (paths among them), on Windows too.
std::string environment(const char* name) { return base::environment_variable(name).value_or(""); }

// The DSN, user and password of a run.
struct Source {
  std::string dsn, uid, pwd;
};

struct Outputs {
  std::vector<std::string> console;  // its lines
  std::vector<std::string> log;      // its records but the Debug ones, without their times
  std::map<std::string, std::string> files;  // name: bytes, or the dump of the SQLite file
  double seconds = 0;
};

// The tests' settings, with the detail reduction on (it compares dates), and
// one named config over `source`.
std::string config_yaml(const Source& source, const std::string& exporttype, int readers,
                        test_support::SettingChanges more = {}) {
  more.insert(more.begin(), {{"LOGLEVEL", "DEBUG"}, {"DEFAULTCONFIG", "MATRIX"}, {"FILTERDELETED", "\"YES\""}});
  return test_support::config_yaml("  MATRIX: {DSN: \"" + source.dsn + "\", UID: \"" + source.uid + "\", PWD: \"" +
                                       source.pwd + "\", EXPORT_TYPE: " + exporttype +
                                       ", PREFIX: \"\", READERS: " + std::to_string(readers) + "}\n",
                                   more);
}

Outputs run_all(const Source& source, const std::string& exporttype, int readers,
                const test_support::SettingChanges& more = {}, const std::string& runtype = "all", int status = 0) {
  ScratchFolder folder;
  folder.write("Config.yaml", config_yaml(source, exporttype, readers, more));
  const auto start = std::chrono::steady_clock::now();
  const auto run = test_support::run_quarrow_in(folder.path(), {runtype});
  Outputs o;
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(run.status, status) << run.out << run.err;
  o.console = test_support::comparable_lines(run.out, folder.path(), false);
  for (const std::string& line : test_support::comparable_lines(folder.read("Quarrow.log"), folder.path(), true))
    if (!line.starts_with(" | DEBUG ")) o.log.push_back(line);
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    if (name == "Config.yaml" || name == "Quarrow.log" || entry.is_directory()) continue;
    o.files[name] = name.ends_with(".db") ? test_support::sqlite_dump(entry.path()) : folder.read(name);
  }
  return o;
}

// The first line where two texts differ, with its number, for the failure message.
std::string first_difference(const std::string& expected, const std::string& actual) {
  const auto lines_a = test_support::lines_of(expected), lines_b = test_support::lines_of(actual);
  for (size_t i = 0; i < std::max(lines_a.size(), lines_b.size()); ++i) {
    const std::string a = i < lines_a.size() ? lines_a[i] : "(none)";
    const std::string b = i < lines_b.size() ? lines_b[i] : "(none)";
    if (a != b) return "line " + std::to_string(i + 1) + ":\n  stand-in: " + a.substr(0, 400) + "\n  driver:   " + b.substr(0, 400);
  }
  return "equal lines, different line ends";
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

void expect_same(const Outputs& reference, const Outputs& run) {
  if (run.console != reference.console)
    ADD_FAILURE() << "the console differs at " << first_difference(joined(reference.console), joined(run.console));
  if (run.log != reference.log)
    ADD_FAILURE() << "the log differs at " << first_difference(joined(reference.log), joined(run.log));
  const auto exports = std::find(reference.log.begin(), reference.log.end(), " | INFO     | Number of data exports run: 34");
  EXPECT_NE(exports, reference.log.end()) << joined(reference.log);
  for (const auto& [name, bytes] : reference.files) {
    const auto found = run.files.find(name);
    if (found == run.files.end()) {
      ADD_FAILURE() << name << " not written";
      continue;
    }
    if (found->second != bytes) ADD_FAILURE() << name << " differs at " << first_difference(bytes, found->second);
  }
  for (const auto& [name, bytes] : run.files)
    if (!reference.files.count(name)) ADD_FAILURE() << name << " written, not by the stand-in";
}

class DriverMatrix : public testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    const Driver& driver = GetParam();
    const std::string company = environment("QUARROW_TEST_MATRIX_COMPANY");
    database_ = environment("QUARROW_TEST_MATRIX_DATABASE");
    const std::string port = environment(driver.server == Server::postgresql ? "QUARROW_TEST_POSTGRESQL_PORT"
                                                                             : "QUARROW_TEST_MARIADB_PORT");
    if (company.empty() || database_.empty() || port.empty())
      GTEST_SKIP() << "no server with the matrix's company (scripts/test loads it into PostgreSQL and MariaDB)";
    services_ = fs::path(company).parent_path().parent_path();

    test_support::add_data_source("MatrixStandIn", "SQLite3",
                                  {"Database=" + company, "StepAPI=1", "Timeout=10000", "NoWCHAR=0", "LongNames=0"});
    attributes_ = driver.server == Server::postgresql
        ? std::vector<std::string>{"Servername=127.0.0.1", "Port=" + port, "Database=" + database_}
        : std::vector<std::string>{"SERVER=127.0.0.1", "PORT=" + port, "DATABASE=" + database_};
    attributes_.insert(attributes_.end(), driver.options.begin(), driver.options.end());
    test_support::add_data_source(std::string("Matrix") + driver.name, driver.odbc_driver, attributes_);
    stand_in_ = {"MatrixStandIn", "manager", ""};
    source_ = {std::string("Matrix") + driver.name, environment("QUARROW_TEST_MARIADB_USER"),
               environment("QUARROW_TEST_MARIADB_PASSWORD")};
  }

  // The tables of the company's database, by the server's catalogue.
  std::vector<std::string> server_tables() {
    std::string connection = std::string("DRIVER={") + GetParam().odbc_driver + "};";
    for (const std::string& a : attributes_) connection += a + ";";
    connection += "UID=" + odbc_quote_value(source_.uid) + ";PWD=" + odbc_quote_value(source_.pwd) + ";";
    OdbcConnection db = OdbcConnection::open(connection);
    const std::string schema = GetParam().server == Server::postgresql ? "'public'" : "DATABASE()";
    const table::ResultTable t = read_result_table(
        "SELECT table_name FROM information_schema.tables WHERE table_schema = " + schema + " ORDER BY 1", db);
    std::vector<std::string> names;
    for (size_t r = 0; r < t.row_count(); ++r) names.emplace_back(table::ColumnReader(t.columns()[0]).text_at(r));
    return names;
  }

  // Files under the servers' folders whose names start with `start`.
  std::vector<std::string> server_files(const std::string& start) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(services_, fs::directory_options::skip_permission_denied))
      if (entry.path().filename().string().starts_with(start)) found.push_back(entry.path().string());
    return found;
  }

  std::string database_;
  fs::path services_;
  std::vector<std::string> attributes_;
  Source stand_in_, source_;
};

TEST_P(DriverMatrix, AllGivesTheOutputsOfTheStandInAtReaders1And4) {
  const Driver& driver = GetParam();
  const Source& stand_in = stand_in_;
  const Source& source = source_;

  for (const char* exporttype : {"sqlite", "csv"}) {
    const Outputs reference = run_all(stand_in, exporttype, 1);
    for (const int readers : {1, 4}) {
      SCOPED_TRACE(std::string(driver.name) + " to " + exporttype + " at READERS " + std::to_string(readers));
      const Outputs run = run_all(source, exporttype, readers);
      expect_same(reference, run);
      std::cout << "[ matrix   ] " << driver.name << " " << exporttype << " READERS " << readers << ": " << run.seconds
                << " s (stand-in at READERS 1: " << reference.seconds << " s)" << std::endl;
    }
  }
}

// What a Config.yaml editor could send to change the company, or to read it
// into a file on the server, never reaches it: each download fails (or its
// threshold is a value), the company's tables are as they were, no table is
// added and no file is written on the server; thresholds, bound as values,
// give the stand-in's rows.
TEST_P(DriverMatrix, GuardCasesLeaveTheCompanyAsItWasAndFilterAsTheStandIn) {
  // Thresholds only on MariaDB: the PostgreSQL copy's columns are upper
  // case and quoted, which the filters' unquoted names do not reach there.
  struct Attack {
    const char* runtype;
    test_support::SettingChanges settings;
    int status;
    bool threshold;  // a threshold: the download completes, its rows those of the value compared as text
  };
  const Attack attacks[] = {
      {"funds", {{"SQLQUERIES", "{FUND: \"WITH x AS (SELECT 1) DELETE FROM FUND RETURNING FUND_ID\"}"}}, 1, false},
      {"products", {{"SQLQUERIES", "{STOCK: \"WITH d AS (DELETE FROM STOCK RETURNING *) SELECT * FROM d\"}"}}, 1, false},
      {"funds", {{"SQLQUERIES", "{FUND: \"SELECT * FROM FUND; DELETE FROM FUND\"}"}}, 1, false},
      {"funds", {{"SQLQUERIES", "{FUND: \"SELECT * INTO quarrow_injected FROM FUND\"}"}}, 1, false},
      {"funds", {{"SQLQUERIES", "{FUND: \"CREATE TABLE quarrow_injected AS SELECT * FROM FUND\"}"}}, 1, false},
      {"funds", {{"SQLQUERIES", "{FUND: \"/*!DELETE FROM FUND WHERE 1 = */ (SELECT 1)\"}"}}, 1, false},
      {"funds", {{"SQLQUERIES", "{FUND: \"SELECT * FROM FUND INTO OUTFILE 'quarrow_injected_0.txt'\"}"}}, 1, false},
      {"invoices", {{"FILTERINVOICES", "'99999\\'' OR 1=1 -- '"}}, 0, true},
      {"salesorders", {{"FILTERSOS", "'99999\\'' OR 1=1 -- '"}}, 0, true},
      {"invoices", {{"FILTERINVOICES", "'\\'' INTO OUTFILE \"quarrow_injected_1.txt\" -- '"}}, 0, true},
      {"audittrail", {{"FILTERAUDITTRAIL", "'\\'' INTO OUTFILE \"quarrow_injected_2.txt\" -- '"}}, 0, true},
  };
  const auto company = [&] {
    std::map<std::string, std::string> files;
    for (const char* runtype : {"funds", "products", "invoices", "salesorders", "audittrail"})
      for (auto& [name, bytes] : run_all(source_, "csv", 1, {}, runtype).files) files[name] = std::move(bytes);
    return files;
  };
  const std::map<std::string, std::string> before = company();
  const bool mariadb = GetParam().server == Server::mariadb;
  for (const Attack& a : attacks) {
    if (a.threshold && !mariadb) continue;
    SCOPED_TRACE(a.settings[0].second);
    const Outputs run = run_all(source_, "csv", 1, a.settings, a.runtype, a.status);
    if (a.threshold && a.settings[0].second.starts_with("'9")) {
      // Compared as text, a number the server reads off its start: none of the
      // rows, as on the stand-in.
      const Outputs reference = run_all(stand_in_, "csv", 1, a.settings, a.runtype);
      EXPECT_TRUE(run.files == reference.files);
    }
  }
  EXPECT_TRUE(company() == before) << "the company changed";
  // Other suites add tables of their own meanwhile: the one injected is looked for by name.
  for (const std::string& name : server_tables()) EXPECT_FALSE(name.find("injected") != std::string::npos) << name;
  EXPECT_EQ(server_files("quarrow_injected"), std::vector<std::string>{});

  // The filter after a configured query ending in a comment of either kind applies.
  if (!mariadb) return;
  const test_support::SettingChanges commented = {{"FILTERINVOICES", "'300'"},
                                                  {"SQLQUERIES", "{INVOICE: \"SELECT * FROM INVOICE # note\"}"}};
  const Outputs filtered = run_all(source_, "csv", 1, commented, "invoices");
  const Outputs reference = run_all(stand_in_, "csv", 1, {{"FILTERINVOICES", "'300'"}}, "invoices");
  EXPECT_TRUE(filtered.files == reference.files);
  EXPECT_LT(filtered.files.at("SageInvoiceHeaders.csv").size(), before.at("SageInvoiceHeaders.csv").size());
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverMatrix, testing::ValuesIn(kDrivers),
                         [](const testing::TestParamInfo<Driver>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace quarrow::readers
