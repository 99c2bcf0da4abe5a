/*
 * Tests load_config against a private ODBC data source. A test describes named configs as YAML
 * nodes, activates one by name and checks what it left in plan_ (export type, prefix, CSV
 * parameters) and ctx_ (source connections, target engine), along with the console lines it
 * printed. Successive activations in one test share these objects, which is how the tests see what
 * a later activation replaces or drops. Configs of a test's own must be set before the activation
 * that names them. The tests that need a MariaDB or PostgreSQL server skip themselves when there
 * is none.
 */
#include "connect/activation.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "base/platform.h"
#include "connect/cipher.h"
#include "readers/odbc.h"
#include "support/mariadb_server.h"
#include "support/postgresql_server.h"
#include "support/private_odbc.h"
#include "support/process.h"
#include "support/silent_server.h"
#include "table/column_builder.h"
#include "writers/sql_dialect.h"
#include "writers/targets.h"

namespace quarrow::connect {
namespace {

using run::Node;
using Entries = std::vector<std::pair<std::string, run::Node>>;

run::Node text(std::string s) { return run::Node::make_scalar(run::Node::Type::text, std::move(s)); }

// The five keys that the configs here share. PWD is present but empty, which is different from a
// missing key: NOUID shows that a missing one ends the activation.
Entries source_keys(const std::string& dsn, const std::string& export_type, const std::string& prefix) {
  return {{"DSN", text(dsn)}, {"UID", text("manager")}, {"PWD", text("")},
          {"EXPORT_TYPE", text(export_type)}, {"PREFIX", text(prefix)}};
}

// Appends without looking for duplicates. Both lists are taken by value, so a caller can pass the
// same list again.
Entries with(Entries keys, Entries more) {
  for (auto& kv : more) keys.push_back(std::move(kv));
  return keys;
}

// Text after the last line feed is dropped: "a\nb\n" gives a and b, but "a\nb" gives a alone. No
// output gives an empty list, which is what the tests compare with when an activation should be
// silent.
std::vector<std::string> lines_of(const std::string& output) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = output.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(output.substr(start, nl - start));
  return lines;
}

class ActivationTest : public ::testing::Test {
 protected:
  // LIVE becomes the config used for an empty or unknown name. plan_.currentpath is not set here;
  // a test that makes or looks for files in folder_ sets it itself.
  void SetUp() override {
    source_ = test_support::private_odbc().source_dsn;
    folder_ = test_support::scratch_folder("activation");
    settings_.defaultconfig = "LIVE";
    set_configs({});
  }

  // Builds the whole document anew, so the extra configs of an earlier call are gone afterwards.
  // The standard configs spell their export types in different cases on purpose for the tests: the
  // plan is expected to hold them in lower case.
  void set_configs(Entries extra) {
    Entries configs = {
        {"LIVE", run::Node::make_mapping(source_keys(source_, "SQLite", "X_"))},
        {"PLAIN", run::Node::make_mapping(source_keys(source_, "sqlite", ""))},
        {"NODSN", run::Node::make_mapping(source_keys("NoSuchQuarrowDsn", "CSV", "N_"))},
        {"CSV", run::Node::make_mapping(source_keys(source_, "csv", "C_"))},
        {"FMP", run::Node::make_mapping(source_keys(source_, "fmp", "F_"))},
        {"XLSX", run::Node::make_mapping(source_keys(source_, "XLSX", "Z_"))},
        {"SPACED", run::Node::make_mapping(source_keys(source_, "csv ", "Y_"))},
        {"NOUID", run::Node::make_mapping({{"DSN", text(source_)}, {"PWD", text("")}, {"EXPORT_TYPE", text("csv")},
                                      {"PREFIX", text("U_")}})},
        {"MYNOPW", run::Node::make_mapping(with(source_keys(source_, "mysql", "M_"),
                                           {{"DATABASE", text("sage")}, {"SERVERNAME", text("127.0.0.1")},
                                            {"USERNAME", text("quarrow")}}))},
        {"PGBADPORT", run::Node::make_mapping(with(source_keys(source_, "postgresql", "P_"),
                                              {{"DATABASE", text("sage")}, {"SERVERNAME", text("pghost:99999")},
                                               {"USERNAME", text("quarrow")}, {"PASSWORD", text("x")}}))},
        {"MSSQL", run::Node::make_mapping(with(source_keys(source_, "MSSQL", "S_"),
                                          {{"DATABASE", text("sage")}, {"SERVERNAME", text("sqlhost:1433")},
                                           {"USERNAME", text("quarrow")}, {"PASSWORD", text("Sup3rSecret;x")}}))},
    };
    for (auto& kv : extra) configs.push_back(std::move(kv));
    settings_.doc = run::Node::make_mapping({{"CONFIGS", run::Node::make_mapping(std::move(configs))}});
  }

  // Activates and returns the console lines written meanwhile.
  std::vector<std::string> activate(const std::string& name) {
    // Only one capture of standard output can be open at a time, so a test must not call this
    // while it holds a capture of its own.
    testing::internal::CaptureStdout();
    load_config(plan_, ctx_, name);
    return lines_of(testing::internal::GetCapturedStdout());
  }

  std::string source_;
  std::filesystem::path folder_;
  run::Settings settings_;
  run::Messages messages_;
  // Built from settings_, which therefore has to be declared before it; ctx_ depends on messages_
  // in the same way.
  run::RunPlan plan_{settings_};
  run::RunContext ctx_{messages_};
};

// LIVE has the prefix X_ and gives X_Quarrow.db; PLAIN has an empty prefix and gives Quarrow.db in
// the same folder.
TEST_F(ActivationTest, SqliteExportTypeOpensTheSourceAndCreatesThePrefixedFile) {
  plan_.currentpath = folder_;
  // NONE is what makes the escape character a backslash, so the check on it below can tell whether
  // the CSV settings were prepared, even though the target is SQLite.
  settings_.csvquotes = "NONE";
  EXPECT_EQ(activate("LIVE"), std::vector<std::string>{});
  EXPECT_EQ(plan_.export_type_text, "sqlite");
  EXPECT_EQ(plan_.prefix, "X_");
  EXPECT_NE(ctx_.sources.sageconn(), nullptr);
  ASSERT_NE(ctx_.engine, nullptr);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "X_Quarrow.db"));
  EXPECT_EQ(plan_.csvparams.escapechar, '\\');  // prepared

  EXPECT_EQ(activate("PLAIN"), std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::exists(folder_ / "Quarrow.db"));
}

// A PREFIX with a control character: a Warning names the key, and no file
// of the named config is made (its SQLite file neither).
TEST_F(ActivationTest, APrefixWithAControlCharacterMakesNoFiles) {
  plan_.currentpath = folder_;
  // A line feed in the middle, a tab at the end, and 0x7F alone, which a check for characters
  // below 0x20 would miss.
  for (const char* prefix : {"a\nb_", "tab\t", "\x7f"}) {
    SCOPED_TRACE(prefix);
    set_configs({{"BAD", run::Node::make_mapping(source_keys(source_, "sqlite", prefix))},
                 {"BADCSV", run::Node::make_mapping(source_keys(source_, "csv", prefix))}});
    const auto lines = activate("BAD");
    // The second line comes from the SQLite target, whose file name would need the prefix. The CSV
    // config has no target to open, so it gives the Warning alone.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "The PREFIX of the named config BAD holds a control character (a line break or another): "
                        "its files are not written");
    EXPECT_EQ(lines[1], "Error getting environment keys: the PREFIX holds a control character, which file names "
                        "must not hold");
    EXPECT_EQ(ctx_.engine, nullptr);
    EXPECT_EQ(activate("BADCSV").size(), 1u);
    // The plan still holds the CSV config's prefix here. Its activation went through with a
    // Warning, so output_path has to be the one that refuses the file names.
    EXPECT_THROW(run::output_path(plan_, "SageProducts", ".csv"), Failure);
    EXPECT_THROW(run::output_path(plan_, "SageInvoiceHeaders", ".json", false), Failure);  // a name without it too
    EXPECT_TRUE(std::filesystem::is_empty(folder_));
  }
}

// The activation runs nothing in the SQLite file, so a file that is not a
// database leaves the target in place and each write reports SQLite's text.
TEST_F(ActivationTest, SqliteFileThatIsNotADatabaseKeepsTheTargetForEachWriteToReport) {
  plan_.currentpath = folder_;
  // The file must not be empty, because SQLite takes an empty file for a new database.
  const std::string junk(300, '#');
  {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the activation opens it.
    std::ofstream(folder_ / "Quarrow.db", std::ios::binary) << junk;
  }
  EXPECT_EQ(activate("PLAIN"), std::vector<std::string>{});
  ASSERT_NE(ctx_.engine, nullptr);
  // No columns and no rows are enough, as the failure is to come from the file and not from the
  // data.
  const table::ResultTable rows({}, {});
  try {
    writers::replace_database_table(ctx_.engine.get(), rows, "SageTaxCodes");
    FAIL() << "no failure";
  } catch (const Failure& e) {
    EXPECT_STREQ(e.what(), "file is not a database");
  }
  // An unchanged size shows that the failed write did not replace the file with a new database.
  EXPECT_EQ(std::filesystem::file_size(folder_ / "Quarrow.db"), junk.size());
}

// The match is case-sensitive: "live" does not find LIVE and falls back to it with a message,
// while an empty name takes the default silently. The CSV case puts C_ into the plan, so the X_
// after it shows that the default was really loaded again.
TEST_F(ActivationTest, NameChoosesTheConfigExactlyElseTheDefault) {
  plan_.currentpath = folder_;
  const struct {
    const char* name;
    const char* prefix;
    std::vector<std::string> lines;
  } cases[] = {
      {"", "X_", {}},
      {"CSV", "C_", {}},
      {"live", "X_", {"Parameter2 key live not found. Default LIVE used."}},
      {"NOTTHERE", "X_", {"Parameter2 key NOTTHERE not found. Default LIVE used."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(activate(c.name), c.lines);
    EXPECT_EQ(plan_.prefix, c.prefix);
  }
}

// A missing key, an empty value and an empty string give 1 without a Warning. Quoted digits count
// as a number, leading zeros included ('004' gives 4), but a blank does not: ' 4' is refused and
// shown with its blank. Lists and mappings are shown in the form they were written in.
TEST_F(ActivationTest, ReadersTakesAWholeNumberFrom1To16ElseWarnsAndUses1) {
  const struct {
    const char* yaml;  // the value as Config.yaml would write it; nullptr: no READERS key
    int readers;
    const char* shown;  // the value in the Warning; nullptr: none
  } cases[] = {
      {nullptr, 1, nullptr}, {"", 1, nullptr},    {"''", 1, nullptr},  {"1", 1, nullptr},  {"4", 4, nullptr},
      {"'4'", 4, nullptr},   {"16", 16, nullptr}, {"0", 1, "0"},       {"17", 1, "17"},    {"-2", 1, "-2"},
      {"2.5", 1, "2.5"},     {"four", 1, "four"}, {"' 4'", 1, " 4"},   {"yes", 1, "yes"},  {"'004'", 4, nullptr},
      {"[4]", 1, "[4]"},     {"{n: 4, m: [1, 2]}", 1, "{n: 4, m: [1, 2]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml ? c.yaml : "(missing)");
    Entries keys = source_keys(source_, "csv", "R_");
    // Parsing "v: " plus the value gives the node the type that the YAML reader would give it, so
    // 4 and '4' are tested as different nodes. The node is copied into keys before the parsed
    // document goes away at the end of the statement.
    if (c.yaml) keys.push_back({"READERS", *run::parse_yaml(std::string("v: ") + c.yaml).find("v")});
    set_configs({{"READ", run::Node::make_mapping(std::move(keys))}});
    const auto lines = activate("READ");
    EXPECT_EQ(ctx_.sources.readercount(), c.readers);
    // Stops the test here on a wrong count, because lines[0] is read next.
    ASSERT_EQ(lines.size(), c.shown ? 1u : 0u);
    if (c.shown) {
      EXPECT_EQ(lines[0], std::string("READERS value '") + c.shown + "' is not a whole number from 1 to 16. 1 used.");
    }
    // A refused READERS value does not end the activation: the source is opened all the same.
    EXPECT_NE(ctx_.sources.sageconn(), nullptr);
  }
}

TEST_F(ActivationTest, AnActivationDropsTheFurtherSourceConnectionsOfTheOneBefore) {
  // READERS is an integer node here, as an unquoted 4 in the YAML file would be; text() would make
  // it a string.
  set_configs({{"FOUR", run::Node::make_mapping(with(source_keys(source_, "csv", "R_"),
                                                    {{"READERS", run::Node::make_integer("4", 4)}}))}});
  activate("FOUR");
  EXPECT_EQ(ctx_.sources.readercount(), 4);
  // As a download opens them: the same data source.
  readers::OdbcStatement(ctx_.sources.connection(1)).execute_direct("SELECT COUNT(*) FROM STOCK");
  // Two and not four: the activation opened connection 0, and asking for connection 1 opened the
  // second. READERS alone does not open the rest.
  EXPECT_EQ(ctx_.sources.open_count(), 2u);
  // CSV has no READERS key, so the count returns to 1 and the one open connection is the source of
  // this activation.
  activate("CSV");
  EXPECT_EQ(ctx_.sources.open_count(), 1u);
  EXPECT_EQ(ctx_.sources.readercount(), 1);
  // The data source of NODSN does not exist. The failed activation must still give up the
  // connection of the config before it.
  activate("NODSN");
  EXPECT_EQ(ctx_.sources.open_count(), 0u);
  EXPECT_THROW(ctx_.sources.connection(0), Failure);  // nothing to open more of
}

TEST_F(ActivationTest, MissingDsnGivesTheDriverManagersTextAndKeepsExportTypeAndPrefix) {
  // With NONE a prepared plan would have a backslash as its escape character, so finding none at
  // the end proves that the preparation was not reached.
  settings_.csvquotes = "NONE";
  const auto lines = activate("NODSN");
  ASSERT_EQ(lines.size(), 1u);
  // A result of 0 from rfind with position 0 means that the line begins with this text. The driver
  // manager's message may have more around the part looked for, so the line is not compared as a
  // whole.
  EXPECT_EQ(lines[0].rfind("Error getting environment keys: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("Data source name not found"), std::string::npos) << lines[0];
  // The export type and prefix are taken before the connection is tried, so the plan holds those
  // of NODSN although its activation failed.
  EXPECT_EQ(plan_.export_type_text, "csv");
  EXPECT_EQ(plan_.prefix, "N_");
  EXPECT_EQ(ctx_.sources.sageconn(), nullptr);
  EXPECT_EQ(ctx_.engine, nullptr);
  EXPECT_EQ(plan_.csvparams.escapechar, std::nullopt);  // not prepared after a failure
}

// MYNOPW lacks the PASSWORD key and PGBADPORT has a port above 65535: each gives one line on the
// detail and one on the address that is missing as a result. FMP is a known type whose config has
// no address. XLSX and SPACED are unknown types; the blank in 'csv ' is not trimmed, and the
// quotes make it visible.
TEST_F(ActivationTest, FailuresAfterTheSourceConnectionLeaveItOpenAndNoTarget) {
  plan_.currentpath = folder_;
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::string prefix;
  } cases[] = {
      {"MYNOPW",
       {"Error getting MYSQL Details: 'PASSWORD'",
        "Error getting environment keys: the named config has no target address for export type mysql"},
       "M_"},
      {"PGBADPORT",
       {"Error getting POSTGRESQL Details: SERVERNAME has an invalid port '99999'",
        "Error getting environment keys: the named config has no target address for export type postgresql"},
       "P_"},
      {"FMP", {"Error getting environment keys: the named config has no target address for export type fmp"}, "F_"},
      {"XLSX", {"Error getting environment keys: unknown export type 'xlsx'"}, "Z_"},
      {"SPACED", {"Error getting environment keys: unknown export type 'csv '"}, "Y_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives ctx_ a target to lose before each case; without it the check for a null engine would
    // hold whether or not the activation cleared anything.
    activate("LIVE");
    ASSERT_NE(ctx_.engine, nullptr);
    EXPECT_EQ(activate(c.name), c.lines);
    EXPECT_EQ(ctx_.engine, nullptr);  // the earlier SQLite target is gone too
    // The source is opened before the target is dealt with, so a failure over the target leaves it
    // open.
    EXPECT_NE(ctx_.sources.sageconn(), nullptr);
    EXPECT_EQ(plan_.prefix, c.prefix);
  }
}

TEST_F(ActivationTest, MissingKeyIsNamedInSingleQuotes) {
  // NOUID has U_ as its PREFIX, so the empty prefix below shows that reading stopped at UID.
  const auto lines = activate("NOUID");
  EXPECT_EQ(lines, std::vector<std::string>{"Error getting environment keys: 'UID'"});
  EXPECT_EQ(plan_.prefix, "");  // read after UID: unchanged
  EXPECT_EQ(ctx_.sources.sageconn(), nullptr);
}

// SQL Server's driver is not installed here: the activation's one Warning
// names it (and never the password), before any connection is tried.
TEST_F(ActivationTest, SqlServerTargetWithoutItsDriverSaysSoOnce) {
  const auto lines = activate("MSSQL");
  // Compares the whole output, so a second line or the password anywhere in it would fail the
  // test.
  EXPECT_EQ(lines, std::vector<std::string>{"Error getting environment keys: " +
                                            writers::sqlserver_driver_missing_text(writers::kSqlServerDriver)});
  EXPECT_EQ(plan_.export_type_text, "mssql");
  EXPECT_EQ(ctx_.engine, nullptr);
  // The source was already open when the driver was found missing, and it stays open.
  EXPECT_NE(ctx_.sources.sageconn(), nullptr);
}

#ifndef _WIN32
// A target that cannot be reached is named in the activation's Warning (the
// server with its port, the SQLite file with its folder), and the writes
// that follow say that it could not be reached.
TEST_F(ActivationTest, ATargetThatCannotBeReachedIsNamedAndSoAreItsWrites) {
  // The fixture's folder is the base for the relative prefix "nofolder/n_", which leads to
  // nofolder/n_Quarrow.db. The folder nofolder is never made, so SQLite cannot create the file.
  plan_.currentpath = folder_;
  // Known only at run time, so the expected texts are put together from it.
  const std::string port = std::to_string(test_support::closed_port());
  const std::string file = base::utf8_of(folder_ / "nofolder" / "n_Quarrow.db");
  const Entries server = {{"DATABASE", text("sage")}, {"SERVERNAME", text("127.0.0.1:" + port)},
                          {"USERNAME", text("quarrow")}, {"PASSWORD", text("pw")}};
  set_configs({{"MYGONE", run::Node::make_mapping(with(source_keys(source_, "mysql", "M_"), server))},
               {"NOFOLDER", run::Node::make_mapping(source_keys(source_, "sqlite", "nofolder/n_"))}});
  struct Case {
    const char* config;
    std::string warning;  // its beginning
    std::string write_failure;
  };
  const Case cases[] = {
      {"MYGONE", "Error getting environment keys: cannot connect to the MySQL server 127.0.0.1:" + port + ": ",
       "the target database on MySQL 127.0.0.1:" + port + " could not be reached"},
      {"NOFOLDER", "Error getting environment keys: cannot open the SQLite file " + file + ": unable to open database file",
       "the target database, the SQLite file " + file + ", could not be opened"},
  };
  for (const Case& c : cases) {
    const auto lines = activate(c.config);
    ASSERT_EQ(lines.size(), 1u) << c.config;
    // Only the beginning is compared: for MySQL the reason that follows comes from the connection
    // attempt and may vary.
    EXPECT_TRUE(lines[0].starts_with(c.warning)) << lines[0];
    EXPECT_EQ(ctx_.engine, nullptr);
    try {
      // A null engine alone cannot tell a config without a target from one whose target failed.
      // This call can: it throws in the second case, with a text that names the target, and
      // returns null in the first.
      ctx_.engine_for_writing();
      // Records the failure and goes on, so the other case is still tried.
      ADD_FAILURE() << "no failure for " << c.config;
    } catch (const Failure& e) {
      EXPECT_EQ(e.what(), c.write_failure);
    }
  }
  // Also shows that the failure remembered from the activation before does not carry over.
  activate("CSV");  // a config without a target has none, and says nothing of one
  EXPECT_EQ(ctx_.engine_for_writing(), nullptr);
}

// Opening a connection that does not answer is a wait that a stop ends at
// once: the activation then ends quietly, with neither source nor target.
// The wait is told while it lasts.
TEST_F(ActivationTest, AStopEndsTheWaitForATargetThatDoesNotAnswer) {
  // Held in an optional so that the test can shut the server down partway through.
  std::optional<test_support::SilentServer> silent(std::in_place);
  const std::string server = "127.0.0.1:" + std::to_string(silent->port());
  set_configs({{"MYDEAD", run::Node::make_mapping(with(source_keys(source_, "mysql", "M_"),
                                                       {{"DATABASE", text("sage")}, {"SERVERNAME", text(server)},
                                                        {"USERNAME", text("quarrow")}, {"PASSWORD", text("pw")}}))}});
  std::vector<std::string> told;
  // Called with a text when a wait begins and with an empty one when it ends, which gives four
  // entries for the two connections.
  ctx_.control.waiting = [&](std::string_view what) {
    told.emplace_back(what);
    if (!what.empty() && what.starts_with("Connecting to MySQL"))
      std::thread([this] {
        // The stop has to come from another thread, because activate is blocked in the wait. The
        // delay lets that wait get under way first, and reacting to the MySQL text alone lets the
        // source connect undisturbed.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ctx_.control.stop_requested = true;
      }).detach();
  };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(activate("MYDEAD"), std::vector<std::string>{});
  // Two seconds leave room beyond the 200 ms delay, yet the check fails if the activation waits
  // for the server instead of the stop.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(told, (std::vector<std::string>{"Connecting to the data source " + source_ + "...", "",
                                            "Connecting to MySQL " + server + "...", ""}));
  EXPECT_EQ(ctx_.engine, nullptr);
  // The source had connected by then. Unlike a failure over the target, a stop gives it up as
  // well.
  EXPECT_EQ(ctx_.sources.sageconn(), nullptr);
  // The handler refers to the local list told, so it must not stay in ctx_ once the test returns.
  ctx_.control.waiting = nullptr;
  // Cleared so that the stop does not carry over to later use of the context.
  ctx_.control.stop_requested = false;
  // The connection left behind ends by itself once the server goes.
  EXPECT_EQ(*ctx_.control.steps_running, 1);
  silent.reset();
  // Polls for at most ten seconds. Running out of time ends the loop quietly; the check after it
  // is what reports the failure.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (*ctx_.control.steps_running > 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(*ctx_.control.steps_running, 0);
}
#endif

TEST_F(ActivationTest, CsvHasNoTargetAndPreparesTheCsvSettings) {
  settings_.csvquotes = "NONE";
  EXPECT_EQ(activate("CSV"), std::vector<std::string>{});
  EXPECT_EQ(ctx_.engine, nullptr);
  EXPECT_EQ(plan_.csvparams.quoting, writers::Quoting::none);
  EXPECT_EQ(plan_.csvparams.escapechar, '\\');
}

// The words are matched as they stand, so QUOTE_ALL is unknown and gives minimal quoting, as an
// empty value does. Only NONE brings an escape character: without quotes there is no other way to
// mark a delimiter inside a value.
TEST_F(ActivationTest, CsvQuotesChooseTheQuoting) {
  const struct {
    const char* csvquotes;
    writers::Quoting quoting;
    bool escape;
  } cases[] = {
      {"", writers::Quoting::minimal, false},          {"NONE", writers::Quoting::none, true},
      {"MINIMAL", writers::Quoting::minimal, false},   {"NONNUMERIC", writers::Quoting::nonnumeric, false},
      {"ALL", writers::Quoting::all, false},           {"QUOTE_ALL", writers::Quoting::minimal, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csvquotes);
    // The plan is built before csvquotes is set, so the expected values come out only if the plan
    // refers to the settings and does not copy them.
    run::RunPlan plan(settings_);
    settings_.csvquotes = c.csvquotes;
    set_csv_params(plan);
    EXPECT_EQ(plan.csvparams.quoting, c.quoting);
    EXPECT_EQ(plan.csvparams.escapechar, c.escape ? std::optional<char>('\\') : std::nullopt);
  }
}

TEST_F(ActivationTest, MySqlDatabaseIsCreatedAndTheEncipheredPasswordReachesTheServer) {
  const auto server = test_support::test_mariadb_server();
  if (!server) GTEST_SKIP() << "no test MariaDB server (scripts/test starts one)";
  // Set before the password is enciphered below, so that enciphering and the activation work with
  // the same key and IV.
  test_support::set_environment("QUARROW_CIPHER_KEY", "0123456789abcdef");
  test_support::set_environment("QUARROW_CIPHER_IV", "fedcba9876543210");
  // Holds characters with a meaning in connection URLs, and a blank, to show that the password
  // arrives unchanged.
  const std::string password = "p@ss/w:rd+ x";
  // The user and database of this process: the suites of the two Windows
  // builds run at once against one server.
  const std::string user = "quarrow_act_" + std::to_string(getpid());
  const std::string database = user;
  const std::string account = "'" + user + "'@'127.0.0.1'";
  test_support::MariaDbClient admin(*server);
  // Clears an account left by an earlier run that had the same process number and did not reach
  // its clean-up.
  admin.execute("DROP USER IF EXISTS " + account);
  admin.execute("CREATE USER " + account + " IDENTIFIED BY " + admin.quote(password));
  // The rights cover all databases because the one named in the config does not exist yet and the
  // activation has to create it as this user.
  admin.execute("GRANT ALL PRIVILEGES ON *.* TO " + account);

  // The marker goes before the enciphered text. The login succeeds only if the activation turns
  // the two back into the password the account was created with.
  set_configs({{"MYSQL", run::Node::make_mapping(with(
                             source_keys(source_, "MySQL", "M_"),
                             {{"DATABASE", text(database)},
                              {"SERVERNAME", text("127.0.0.1:" + std::to_string(server->port))},
                              {"USERNAME", text(user)},
                              {"PASSWORD", text(std::string(kMarker) + Encode_AES(password))}}))}});
  EXPECT_EQ(activate("MYSQL"), std::vector<std::string>{});
  EXPECT_NE(ctx_.engine, nullptr);
  // Asks through the administrator's own connection, so the answer does not depend on the engine
  // under test.
  EXPECT_EQ(admin.query("SELECT 1 FROM information_schema.schemata WHERE schema_name = " + admin.quote(database)).size(),
            1u);
  // The checks above do not end the test when they fail, so the database and the user are still
  // removed.
  admin.execute("DROP DATABASE " + writers::quote_identifier(writers::kMySqlDialect, database));
  admin.execute("DROP USER " + account);
}

// PostgreSQL: the database is made when missing (through the server's
// database "postgres"), the enciphered password reaches the server, and the
// port defaults to 5432 (where no test server listens: the failure is the
// server's, without the password).
TEST_F(ActivationTest, PostgreSqlDatabaseIsCreatedAndTheEncipheredPasswordReachesTheServer) {
  const auto server = test_support::test_postgresql_server();
  if (!server) GTEST_SKIP() << "no test PostgreSQL server (scripts/test starts it)";
  test_support::set_environment("QUARROW_CIPHER_KEY", "0123456789abcdef");
  test_support::set_environment("QUARROW_CIPHER_IV", "fedcba9876543210");
  // The single quote also tries the quoting in CREATE ROLE and in the connection data.
  const std::string password = "p@ss/w:rd+ x'";
  const std::string user = "quarrow_act_" + std::to_string(getpid());
  // The blank and the capital letter make the name work only as a quoted identifier; PostgreSQL
  // folds unquoted names to lower case.
  const std::string database = "Sage " + user;
  test_support::PostgresClient admin(*server);
  // The database goes before the role, here and at the end, because PostgreSQL does not drop a
  // role that still owns a database.
  test_support::drop_postgresql_database(*server, database);
  admin.execute("DROP ROLE IF EXISTS " + user);
  // CREATEDB is needed because the activation makes the database as this role. The role name has
  // just lower-case letters, digits and underscores and can stand unquoted.
  admin.execute("CREATE ROLE " + user + " LOGIN CREATEDB PASSWORD " + admin.quote(password));
  // The two configs differ in the server name alone, one with a port and one without.
  const auto config = [&](const std::string& servername) {
    return run::Node::make_mapping(with(source_keys(source_, "PostgreSQL", "P_"),
                                        {{"DATABASE", text(database)},
                                         {"SERVERNAME", text(servername)},
                                         {"USERNAME", text(user)},
                                         {"PASSWORD", text(std::string(kMarker) + Encode_AES(password))}}));
  };
  set_configs({{"PG", config("127.0.0.1:" + std::to_string(server->port))}, {"PGDEFAULT", config("127.0.0.1")}});
  EXPECT_EQ(activate("PG"), std::vector<std::string>{});
  EXPECT_EQ(plan_.export_type_text, "postgresql");
  EXPECT_NE(ctx_.engine, nullptr);
  EXPECT_EQ(admin.query("SELECT 1 FROM pg_database WHERE datname = " + admin.quote(database)).size(), 1u);
  // With the test server on 5432 the default port would reach it, and there would be no failure to
  // look at.
  if (server->port != 5432) {
    const auto lines = activate("PGDEFAULT");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("port 5432 failed"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find(password), std::string::npos);
    EXPECT_EQ(ctx_.engine, nullptr);
  }
  // PostgreSQL refuses to drop a database that has open sessions, so the engine must go first. It
  // is already null when the default port was tried.
  ctx_.engine.reset();
  test_support::drop_postgresql_database(*server, database);
  admin.execute("DROP ROLE " + user);
}

// A server that refuses local data: the run's writes go by INSERT, and the
// first of them says so in one Info line; later ones say nothing more.
TEST_F(ActivationTest, MySqlServerWithoutLocalDataGivesOneInfoLine) {
  const auto server = test_support::test_mariadb_server_without_local_infile();
  if (!server) GTEST_SKIP() << "no test MariaDB server without local infile (scripts/test starts one)";
  const std::string database = "quarrow_info_" + std::to_string(getpid());
  // The password goes in as plain text, without the marker that the enciphered ones carry.
  set_configs({{"MYSQL", run::Node::make_mapping(with(
                             source_keys(source_, "mysql", ""),
                             {{"DATABASE", text(database)},
                              {"SERVERNAME", text("127.0.0.1:" + std::to_string(server->port))},
                              {"USERNAME", text(server->user)},
                              {"PASSWORD", text(server->password)}}))}});
  // The activation says nothing about local data; the line is due with the first write.
  EXPECT_EQ(activate("MYSQL"), std::vector<std::string>{});
  ASSERT_NE(ctx_.engine, nullptr);
  // One integer column and one row are enough to make a write send data.
  table::ColumnBuilder b("a");
  b.append_integer(1);
  std::vector<table::Column> cols;
  cols.push_back(std::move(b).finish());
  const table::ResultTable rows(std::move(cols), {0});
  // Started after activate has closed its own capture, so that it holds the output of the three
  // writes alone.
  testing::internal::CaptureStdout();
  writers::replace_database_table(ctx_.engine.get(), rows, "SageOne");
  writers::replace_database_table(ctx_.engine.get(), rows, "SageTwo");
  writers::append_database_table(ctx_.engine.get(), rows, "LookupTable");
  // One line for three writes, although they go to different tables and the last one appends
  // instead of replacing.
  EXPECT_EQ(lines_of(testing::internal::GetCapturedStdout()),
            std::vector<std::string>{"The MySQL server does not allow LOAD DATA LOCAL INFILE (local_infile): tables "
                                     "are written with INSERT statements"});
  test_support::MariaDbClient(*server).execute("DROP DATABASE " +
                                               writers::quote_identifier(writers::kMySqlDialect, database));
}

}  // namespace
}  // namespace quarrow::connect
