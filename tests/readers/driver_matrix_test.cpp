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
std::string config_yaml(const Source& source, const std::string& exporttype, int readers) {
  return test_support::config_yaml("  MATRIX: {DSN: \"" + source.dsn + "\", UID: \"" + source.uid + "\", PWD: \"" +
                                       source.pwd + "\", EXPORT_TYPE: " + exporttype +
                                       ", PREFIX: \"\", READERS: " + std::to_string(readers) + "}\n",
                                   {{"LOGLEVEL", "DEBUG"}, {"DEFAULTCONFIG", "MATRIX"}, {"FILTERDELETED", "\"YES\""}});
}

Outputs run_all(const Source& source, const std::string& exporttype, int readers) {
  ScratchFolder folder;
  folder.write("Config.yaml", config_yaml(source, exporttype, readers));
  const auto start = std::chrono::steady_clock::now();
  const auto run = test_support::run_quarrow_in(folder.path(), {"all"});
  Outputs o;
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(run.status, 0) << run.out << run.err;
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

class DriverMatrix : public testing::TestWithParam<Driver> {};

TEST_P(DriverMatrix, AllGivesTheOutputsOfTheStandInAtReaders1And4) {
  const Driver& driver = GetParam();
  const std::string company = environment("QUARROW_TEST_MATRIX_COMPANY");
  const std::string database = environment("QUARROW_TEST_MATRIX_DATABASE");
  const std::string port = environment(driver.server == Server::postgresql ? "QUARROW_TEST_POSTGRESQL_PORT"
                                                                           : "QUARROW_TEST_MARIADB_PORT");
  if (company.empty() || database.empty() || port.empty())
    GTEST_SKIP() << "no server with the matrix's company (scripts/test loads it into PostgreSQL and MariaDB)";

  test_support::add_data_source("MatrixStandIn", "SQLite3",
                                {"Database=" + company, "StepAPI=1", "Timeout=10000", "NoWCHAR=0", "LongNames=0"});
  std::vector<std::string> attributes = driver.server == Server::postgresql
      ? std::vector<std::string>{"Servername=127.0.0.1", "Port=" + port, "Database=" + database}
      : std::vector<std::string>{"SERVER=127.0.0.1", "PORT=" + port, "DATABASE=" + database};
  attributes.insert(attributes.end(), driver.options.begin(), driver.options.end());
  test_support::add_data_source(std::string("Matrix") + driver.name, driver.odbc_driver, attributes);
  const Source stand_in{"MatrixStandIn", "manager", ""};
  const Source source{std::string("Matrix") + driver.name, environment("QUARROW_TEST_MARIADB_USER"),
                      environment("QUARROW_TEST_MARIADB_PASSWORD")};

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

INSTANTIATE_TEST_SUITE_P(Drivers, DriverMatrix, testing::ValuesIn(kDrivers),
                         [](const testing::TestParamInfo<Driver>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace quarrow::readers
