// The download runner over the demo company, read through the real ODBC
// driver manager and the SQLite ODBC driver, written by the real writers.
#include "downloads/runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "base/failure.h"
#include "base/platform.h"
#include "connect/activation.h"
#include "downloads/catalogue.h"
#include "readers/odbc.h"
#include "readers/sqlite_file.h"
#include "support/config_yaml.h"
#include "support/demo_company.h"
#include "support/mariadb_server.h"
#include "support/output_dump.h"
#include "support/quarrow_process.h"
#include "support/scratch_folder.h"
#include "writers/targets.h"

namespace quarrow::downloads {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchFolder;

// The settings, with the named config DEMO over the demo company.
std::string settings_yaml(const test_support::NamedConfig& demo, const std::string& extra) {
  return test_support::config_yaml(demo.text()) + extra;
}

// One process-like run state over the demo company: its settings from YAML
// text (later keys replace earlier ones), its messages captured line by
// line, the named config DEMO activated with the export type, PREFIX and
// READERS given (and `target_keys`, the target's address, where it needs one).
class DemoRun {
 public:
  explicit DemoRun(const std::string& exporttype, const std::string& extra_yaml = "", const std::string& prefix = "",
                   int readers = 1, const test_support::SettingChanges& target_keys = {})
      : plan_(settings_), ctx_(messages_) {
    test_support::NamedConfig demo{.name = "DEMO", .export_type = exporttype, .prefix = prefix,
                                   .more = {{"READERS", std::to_string(readers)}}};
    demo.more.insert(demo.more.end(), target_keys.begin(), target_keys.end());
    settings_.doc = run::parse_yaml(settings_yaml(demo, extra_yaml));
    run::read_required_settings(settings_);
    messages_.set_console_sink([this](std::string_view line) { lines_.emplace_back(line); });
    messages_.open_log(folder_ / "Quarrow.log", run::LogLevel::debug);
    plan_.currentpath = folder_.path();
    test_support::demo_company();  // its DSN, before the first connection
    connect::load_config(plan_, ctx_, "DEMO");
    lines_.clear();  // what the activation said (an unknown export type, no target address)
  }

  const run::RunPlan& plan() const { return plan_; }
  run::RunContext& ctx() { return ctx_; }
  const ScratchFolder& folder() const { return folder_; }
  const std::vector<std::string>& lines() const { return lines_; }
  // The lines with the working folder written as {folder}, to compare runs.
  std::vector<std::string> folder_lines() const {
    std::vector<std::string> out;
    for (std::string line : lines_) {
      for (size_t at; (at = line.find(base::utf8_of(folder_.path()))) != std::string::npos;)
        line.replace(at, base::utf8_of(folder_.path()).size(), "{folder}");
      out.push_back(std::move(line));
    }
    return out;
  }
  void run(std::string_view runtype) { run_downloads_of(plan_, ctx_, *run::run_type_named(runtype)); }
  bool said(std::string_view line) const { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); }
  size_t count_said(std::string_view prefix) const {
    return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(),
                                             [&](const std::string& l) { return l.starts_with(prefix); }));
  }
  std::string log() const { return folder_.read("Quarrow.log"); }

  // A table of the SQLite target, read back.
  table::ResultTable target_table(const std::string& name) {
    readers::SqliteFile db(folder_ / (plan_.prefix + "Quarrow.db"));
    return readers::read_result_table("SELECT * FROM \"" + name + "\"", db);
  }
  bool target_has(const std::string& name) {
    readers::SqliteFile db(folder_ / (plan_.prefix + "Quarrow.db"));
    return !readers::read_result_table("SELECT name FROM sqlite_master WHERE name = '" + name + "'", db).empty();
  }
  // The work tables of replaces ("quarrow_..."): none once a run has ended.
  std::vector<std::string> work_tables() {
    readers::SqliteFile db(folder_ / (plan_.prefix + "Quarrow.db"));
    const auto names = readers::read_result_table("SELECT name FROM sqlite_master WHERE name LIKE 'quarrow%'", db);
    std::vector<std::string> out;
    for (size_t r = 0; r < names.row_count(); ++r) out.emplace_back(table::ColumnReader(names.columns()[0]).text_at(r));
    return out;
  }
  std::string path_of(const std::string& file) const { return base::utf8_of(folder_ / file); }

  // Reads from another source instead of the demo company.
  void use_source(const std::string& connection_string) {
    ctx_.sources.open([connection_string] { return readers::OdbcConnection::open(connection_string); },
                      ctx_.sources.readercount());
  }

 private:
  ScratchFolder folder_;
  run::Settings settings_;
  run::Messages messages_;
  std::vector<std::string> lines_;
  run::RunPlan plan_;
  run::RunContext ctx_;
};

// Rows of a source table of the demo company, read with SQLite directly.
int64_t source_rows(const std::string& sql) {
  readers::SqliteFile db(test_support::demo_company().database);
  return table::ColumnReader(readers::read_result_table(sql, db).columns()[0]).integer_at(0);
}

// The temporary files ("~...") a folder holds: none once a run has ended.
std::vector<std::string> stray_files(const ScratchFolder& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path()))
    if (entry.path().filename().string().starts_with("~")) names.push_back(entry.path().filename().string());
  return names;
}

TEST(RunDownload, AllIntoSqliteWritesEveryTableAndCounts34) {
  DemoRun r("sqlite");
  r.run("all");
  EXPECT_EQ(r.ctx().outputcount, 34);
  EXPECT_EQ(r.log().find("ERROR"), std::string::npos) << r.log();

  // Start messages in the order of run type "all", each followed by its completion.
  std::vector<std::string> starts;
  for (const auto& l : r.lines())
    if (l.ends_with(" download starting...")) starts.push_back(l);
  ASSERT_EQ(starts.size(), 22u);
  for (size_t i = 0; i < 22; ++i) EXPECT_EQ(starts[i], catalogue()[i].startmessage);
  EXPECT_EQ(r.count_said("Config SQLQUERIES key "), 46u);  // one per table read

  for (const auto& d : catalogue())
    for (const auto& t : d.tables) {
      const std::string name(t.outputname);
      const int64_t rows = source_rows("SELECT COUNT(*) FROM " + std::string(t.sourcetable));
      if (rows == 0) {
        EXPECT_TRUE(r.said(name + " is empty. Skipped.")) << name;
        EXPECT_FALSE(r.target_has(name)) << name;
      } else {
        EXPECT_EQ(static_cast<int64_t>(r.target_table(name).row_count()), rows) << name;
      }
    }
  const int64_t invoices = source_rows("SELECT COUNT(*) FROM INVOICE");
  const int64_t items = source_rows("SELECT COUNT(*) FROM INVOICE_ITEM");
  EXPECT_TRUE(r.said("Sage Invoice download complete. Processed " + std::to_string(invoices) + " headers and " +
                     std::to_string(items) + " detail lines."));
  EXPECT_TRUE(r.said("Sage Price download complete. Processed " +
                     std::to_string(source_rows("SELECT COUNT(*) FROM PRICE")) + " records."));
}

TEST(RunDownload, AllIntoMariaDbWritesEveryTableWhole) {
  const auto server = test_support::test_mariadb_server();
  if (!server) GTEST_SKIP() << "no test MariaDB server (scripts/test starts one)";
  // Of this process: the suites of the two Windows builds run at once against one server.
  const std::string database = "quarrow_runner_all_" + std::to_string(getpid());
  test_support::MariaDbClient(*server).execute("DROP DATABASE IF EXISTS " + database);
  const writers::MySqlAddress address{server->host, server->port, server->user, server->password, database};
  writers::ensure_mysql_database(address);
  DemoRun r("mysql", "", "", 1,
            {{"DATABASE", database},
             {"SERVERNAME", "'" + server->host + ":" + std::to_string(server->port) + "'"},
             {"USERNAME", "'" + server->user + "'"},
             {"PASSWORD", "'" + server->password + "'"}});
  ASSERT_NE(r.ctx().engine, nullptr) << r.log();
  r.run("all");
  EXPECT_EQ(r.ctx().outputcount, 34);
  EXPECT_EQ(r.log().find("ERROR"), std::string::npos) << r.log();

  test_support::MariaDbClient client(*server, database);
  for (const auto& d : catalogue())
    for (const auto& t : d.tables) {
      const int64_t rows = source_rows("SELECT COUNT(*) FROM " + std::string(t.sourcetable));
      if (rows == 0) continue;
      const auto found = client.query("SELECT COUNT(*) FROM `" + std::string(t.outputname) + "`");
      EXPECT_EQ(found.at(0).at(0), std::to_string(rows)) << t.outputname;
    }
  // The longest memo text of the company arrives whole.
  EXPECT_EQ(client.query("SELECT MAX(CHAR_LENGTH(WEB_DETAILS)) FROM SageProducts").at(0).at(0),
            std::to_string(source_rows("SELECT MAX(LENGTH(WEB_DETAILS)) FROM STOCK")));
  client.execute("DROP DATABASE " + database);
}

TEST(RunDownload, AnExportTypeWithoutWriterReadsCountsAndWritesNothing) {
  DemoRun r("fmp");
  r.run("all");
  EXPECT_EQ(r.ctx().outputcount, 34);
  EXPECT_EQ(r.count_said("Sage "), 44u);  // 22 start and 22 completion messages
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(r.folder().path())) files += e.path().filename() != "Quarrow.log";
  EXPECT_EQ(files, 0u);
}

TEST(RunDownload, AnUnknownExportTypeFailsEveryDownloadBeforeItReads) {
  DemoRun r("xlsx");
  r.run("all");
  EXPECT_EQ(r.ctx().outputcount, 0);
  EXPECT_EQ(r.count_said("Config SQLQUERIES key "), 0u);  // nothing was read
  EXPECT_TRUE(r.said("Cannot insert new Sage TaxCodes: unknown export type 'xlsx'"));
  EXPECT_EQ(r.count_said("Cannot insert new Sage "), 22u);
  EXPECT_EQ(r.count_said("Sage "), 22u);  // the start messages, no completion
  EXPECT_NE(r.log().find("| ERROR    | Cannot insert new Sage TaxCodes: unknown export type 'xlsx'"), std::string::npos);
}

TEST(RunDownload, AStopDuringAReadWritesNothingOfThatDownloadAndRunsNoMore) {
  for (const int readers : {1, 4}) {
    SCOPED_TRACE("READERS " + std::to_string(readers));
    DemoRun r("sqlite", "", "", readers);
    // The stop comes while customers is read ahead and products is written:
    // the customers read waits here until products' write has begun
    // (products is then written whole).
    std::mutex mutex;
    std::condition_variable products_writing;
    bool writing = false;
    std::vector<std::string> notes;
    r.ctx().control.progress = [&](const run::TableProgress& p) {
      std::unique_lock lock(mutex);
      notes.push_back(std::string(p.download) + " " + std::string(p.verb) + " " + std::string(p.table));
      if (p.download == "products" && p.verb == "Writing") {
        writing = true;
        products_writing.notify_all();
      }
      if (p.download == "customers" && p.verb == "Reading" && !r.ctx().control.stop_requested) {
        products_writing.wait_for(lock, std::chrono::seconds(60), [&] { return writing; });
        r.ctx().control.stop_requested = true;
      }
    };
    r.run("all");
    EXPECT_TRUE(r.target_has("SageProducts"));
    EXPECT_FALSE(r.target_has("SageCustomers"));
    EXPECT_FALSE(r.target_has("SageCustomersDelAddr"));
    EXPECT_EQ(r.ctx().outputcount, 1);
    EXPECT_EQ(r.count_said("Cannot insert"), 0u);
    EXPECT_FALSE(r.said(catalogue()[2].startmessage));  // suppliers
    EXPECT_TRUE(notes.front().starts_with("products Reading ")) << notes.front();
    // Nothing but products is written; at READERS 4 later downloads may have been read ahead.
    for (const auto& n : notes) {
      EXPECT_TRUE(n.starts_with("products ") || n.find(" Writing ") == std::string::npos) << n;
      if (readers == 1) {
        EXPECT_TRUE(n.starts_with("products ") || n.starts_with("customers ")) << n;
      }
    }
    if (readers == 1) {
      EXPECT_EQ(notes.front(), "products Reading STOCK");
    }
  }
}

TEST(RunDownload, AFailingSecondReadWritesNothingOfItsDownload) {
  DemoRun r("sqlite", "SQLQUERIES:\n  SALES_DEL_ADDR: SELECT * FROM NO_SUCH_TABLE\n");
  r.run("customers");
  EXPECT_EQ(r.ctx().outputcount, 0);
  EXPECT_FALSE(r.target_has("SageCustomers"));
  ASSERT_FALSE(r.lines().empty());
  EXPECT_TRUE(r.lines().back().starts_with("Cannot insert new Sage Customers: ")) << r.lines().back();
  EXPECT_NE(r.lines().back().find("NO_SUCH_TABLE"), std::string::npos) << r.lines().back();
  EXPECT_EQ(r.count_said("Sage Customer download complete."), 0u);
  EXPECT_NE(r.log().find("| ERROR    | Cannot insert new Sage Customers: "), std::string::npos);
}

// Reads that fail in a download of several tables, read ahead on one
// connection or on four: the same messages (the first failing table in
// table order ends the download), nothing of that download written, not
// even under a temporary name, the next download run.
TEST(RunDownload, FailingReadsEndTheirDownloadAloneAtReaders1And4) {
  struct Case {
    const char* sqlqueries;
    std::vector<std::string> missing;  // output tables of the failed download
    const char* error;                 // in its error message
  };
  const Case cases[] = {
      {"  SALES_DEL_ADDR: SELECT * FROM NO_SUCH_TABLE\n", {"SageCustomers", "SageCustomersDelAddr"}, "NO_SUCH_TABLE"},
      // Of eight tables, more than there are readers, the second and the last
      // fail: the second one's failure is reported.
      {"  PROJECT_ONLY_TRAN: SELECT * FROM NO_TABLE_TWO\n  PROJECT_BUDGET: SELECT * FROM NO_TABLE_EIGHT\n",
       {"SageProjects", "SageProjectsOnlyTrans", "SageProjectsTrans", "SageProjectsBudgets"}, "NO_TABLE_TWO"},
      // The second table's query cannot be looked up; the first is read meanwhile.
      {"  PURCHASE_DEL_ADDR: 12\n", {"SageSuppliers", "SageSuppliersDelAddr"}, "PURCHASE_DEL_ADDR"},
  };
  for (const auto& c : cases)
    for (const char* exporttype : {"sqlite", "csv"}) {
    SCOPED_TRACE(std::string(exporttype) + ": " + c.sqlqueries);
    DemoRun one(exporttype, std::string("SQLQUERIES:\n") + c.sqlqueries);
    DemoRun four(exporttype, std::string("SQLQUERIES:\n") + c.sqlqueries, "", 4);
    one.run("all");
    four.run("all");
    EXPECT_EQ(four.folder_lines(), one.folder_lines());
    EXPECT_EQ(four.ctx().outputcount, one.ctx().outputcount);
    for (DemoRun* r : {&one, &four}) {
      EXPECT_EQ(r->count_said("Cannot insert new Sage "), 1u);
      const auto failed = std::find_if(r->lines().begin(), r->lines().end(),
                                       [](const std::string& l) { return l.starts_with("Cannot insert new Sage "); });
      ASSERT_NE(failed, r->lines().end());
      EXPECT_NE(failed->find(c.error), std::string::npos) << *failed;
      // The next download ran: its start message follows the error.
      ASSERT_NE(failed + 1, r->lines().end());
      EXPECT_TRUE(failed[1].ends_with(" download starting...")) << failed[1];
      if (std::string(exporttype) == "csv") {
        for (const auto& name : c.missing) EXPECT_FALSE(fs::exists(r->folder() / (name + ".csv"))) << name;
        EXPECT_TRUE(fs::exists(r->folder() / "SageFunds.csv"));  // the last download
        EXPECT_EQ(stray_files(r->folder()), std::vector<std::string>{});
        continue;
      }
      for (const auto& name : c.missing) EXPECT_FALSE(r->target_has(name)) << name;
      EXPECT_TRUE(r->target_has("SageFunds"));  // the last download
      EXPECT_EQ(r->work_tables(), std::vector<std::string>{});
    }
  }
}

TEST(RunDownload, FurtherSourceConnectionsAreOpenedByTheFirstDownloadThatNeedsThem) {
  DemoRun r("sqlite", "", "", 4);
  const struct {
    const char* runtype;  // tables of its download
    size_t more;          // further connections open afterwards
  } steps[] = {{"prices", 0}, {"customers", 1}, {"projects", 3}, {"products", 3}};
  for (const auto& step : steps) {
    r.run(step.runtype);
    EXPECT_EQ(r.ctx().sources.open_count(), 1 + step.more) << step.runtype;
  }
  EXPECT_EQ(r.ctx().outputcount, 1 + 1 + 8 + 1);
  EXPECT_EQ(r.log().find("ERROR"), std::string::npos) << r.log();
}

TEST(RunDownload, AConnectionThatCannotBeOpenedIsReportedOnceAndTheRunReadsOnThoseItHas) {
  DemoRun r("csv", "", "", 4);
  int opened = 0;
  r.ctx().sources.open(
      [&] {
        if (++opened > 2) throw Failure("the data source allows two connections");
        return readers::OdbcConnection::open(test_support::demo_company().connection_string());
      },
      4);
  r.run("products");
  r.run("projects");
  EXPECT_EQ(r.count_said("Cannot open source connection 3 of READERS 4, reading on 2: "), 1u);
  EXPECT_TRUE(r.said("Cannot open source connection 3 of READERS 4, reading on 2: the data source allows two connections"));
  EXPECT_EQ(r.lines().front(), "Cannot open source connection 3 of READERS 4, reading on 2: "
                               "the data source allows two connections");  // before the download starts
  EXPECT_EQ(r.ctx().outputcount, 9);
  EXPECT_EQ(r.count_said("File "), 12u);
  EXPECT_EQ(r.log().find("ERROR"), std::string::npos) << r.log();
}

// A further connection that is slow to open holds up no read and no write of
// the downloads before the one that wants it: prices (one table, on
// sageconn) is read and written while the connections that projects (eight
// tables) asked for are still being opened.
TEST(RunDownload, AConnectionSlowToOpenHoldsUpNoDownloadBeforeTheOneThatWantsIt) {
  DemoRun r("csv", "", "", 4);
  std::mutex mutex;
  std::condition_variable prices_written;
  bool written = false;
  bool in_time = true;
  int opened = 0;
  r.ctx().sources.open(
      [&] {
        std::unique_lock lock(mutex);
        if (++opened > 1 && !prices_written.wait_for(lock, std::chrono::seconds(30), [&] { return written; }))
          in_time = false;
        return readers::OdbcConnection::open(test_support::demo_company().connection_string());
      },
      4);
  r.ctx().control.progress = [&](const run::TableProgress& p) {
    if (p.download != "prices" || p.verb != "Writing") return;
    std::lock_guard lock(mutex);
    written = true;
    prices_written.notify_all();
  };
  std::vector<const DownloadSpec*> downloads;
  for (const auto& d : catalogue())
    if (d.runtype == "prices") downloads.insert(downloads.begin(), &d);
    else if (d.runtype == "projects") downloads.push_back(&d);
  ASSERT_EQ(downloads.size(), 2u);
  run_downloads(r.plan(), r.ctx(), downloads);
  EXPECT_TRUE(in_time) << "prices was not written while a connection was opened";
  EXPECT_EQ(r.ctx().outputcount, 1 + 8);
  EXPECT_EQ(r.ctx().sources.open_count(), 4u);
}

TEST(RunDownload, SqlQueriesEntriesAreUsedAsWrittenAndMatchedByExactKey) {
  DemoRun r("sqlite",
        "SQLQUERIES:\n  PRICE: ''\n  stock: SELECT 1 AS X\n"
        "  TAX_CODE: SELECT * FROM TAX_CODE WHERE 1 = 0\n");
  r.run("prices");
  EXPECT_FALSE(r.said("Config SQLQUERIES key PRICE not found. SELECT * used."));  // empty text: no message
  EXPECT_GT(r.target_table("SagePrices").row_count(), 0u);
  r.run("products");
  EXPECT_TRUE(r.said("Config SQLQUERIES key STOCK not found. SELECT * used."));  // "stock" does not match
  r.run("taxcodes");
  EXPECT_TRUE(r.said("SageTaxCodes is empty. Skipped."));
  EXPECT_TRUE(r.said("Sage TaxCodes download complete. Processed 0 records."));
  EXPECT_EQ(r.ctx().outputcount, 3);
}

TEST(RunDownload, SqlQueriesThatIsNotAMappingFailsEveryDownload) {
  for (const char* bad : {"SQLQUERIES:\n", "SQLQUERIES: [a, b]\n", "SQLQUERIES:\n  FUND: 12\n"}) {
    DemoRun r("sqlite", bad);
    r.run("funds");
    EXPECT_EQ(r.ctx().outputcount, 0) << bad;
    EXPECT_TRUE(r.lines().back().starts_with("Cannot insert new Sage Funds: ")) << bad;
  }
}

// A YAML double-quoted scalar holding `text`.
std::string yaml_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '"' || c == '\\') (out += '\\') += c;
    else out += c;
  }
  return out + '"';
}

// A configured statement that would change the company never reaches it:
// the download fails with the reason, and the company is as it was, table by
// table (the read-only session would stop most of these too; the guard stops
// them before they are sent).
TEST(RunDownload, AConfiguredQueryThatIsNotOneReadingStatementIsRefusedBeforeItIsSent) {
  ScratchFolder copy;
  const fs::path file = copy / "company.db";
  test_support::build_demo_company(file, 1);
  const std::string before = test_support::sqlite_dump(file);
  struct Case {
    const char* runtype;
    const char* table;
    const char* query;
    const char* reason;
  };
  const Case cases[] = {
      {"products", "STOCK", "DELETE FROM STOCK", "is not a SELECT statement"},
      {"products", "STOCK", "update STOCK set DESCRIPTION = 'x'", "is not a SELECT statement"},
      {"products", "STOCK", "CREATE TABLE COPIED AS SELECT * FROM STOCK", "is not a SELECT statement"},
      {"products", "STOCK", " /* copy */ ( -- first\nINSERT INTO STOCK SELECT * FROM STOCK)", "is not a SELECT statement"},
      {"products", "STOCK", "SELECTED", "is not a SELECT statement"},
      {"products", "STOCK", "-- only a comment", "is not a SELECT statement"},
      {"funds", "FUND", "WITH x AS (SELECT 1) DELETE FROM FUND RETURNING FUND_ID", "holds DELETE outside quotes"},
      {"products", "STOCK", "WITH x AS (SELECT 1) DELETE FROM STOCK RETURNING *", "holds DELETE outside quotes"},
      {"funds", "FUND", "WITH x AS (SELECT 1) UPDATE FUND SET NAME = 'x' RETURNING *", "holds UPDATE outside quotes"},
      {"funds", "FUND", "WITH x AS (SELECT 1) INSERT INTO FUND SELECT * FROM FUND RETURNING *", "holds INSERT outside quotes"},
      {"funds", "FUND", "WITH x AS (SELECT 1) REPLACE INTO FUND SELECT * FROM FUND RETURNING *", "holds REPLACE outside quotes"},
      {"funds", "FUND", "SELECT * FROM FUND; DELETE FROM FUND", "holds more than one statement"},
      {"funds", "FUND", "SELECT * FROM FUND; ATTACH DATABASE 'x.db' AS x", "holds more than one statement"},
      {"invoices", "INVOICE", "SELECT * FROM INVOICE /* note", "ends inside a comment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    DemoRun r("sqlite", std::string("FILTERINACTIVE: 'YES'\nFILTERINVOICES: '99999'\nSQLQUERIES:\n  ") + c.table +
                            ": " + yaml_quoted(c.query));
    r.use_source("DRIVER=SQLite3;Database=" + base::utf8_of(file) + ";");
    r.run(c.runtype);
    const std::string& last = r.lines().back();
    EXPECT_TRUE(last.starts_with("Cannot insert new Sage ")) << last;
    EXPECT_NE(last.find(std::string(": the configured query for ") + c.table + " " + c.reason), std::string::npos) << last;
    EXPECT_EQ(r.ctx().outputcount, 0);
    EXPECT_EQ(test_support::sqlite_dump(file), before);
  }
  // Queries, however they begin, are read as before.
  for (const char* query : {"select * from STOCK", "  -- the products\n/* all */ SELECT * FROM STOCK",
                            "WITH s AS (SELECT * FROM STOCK) SELECT * FROM s", "SELECT * FROM STOCK;"}) {
    SCOPED_TRACE(query);
    DemoRun r("sqlite", std::string("SQLQUERIES:\n  STOCK: ") + yaml_quoted(query));
    r.run("products");
    EXPECT_EQ(static_cast<int64_t>(r.target_table("SageProducts").row_count()), source_rows("SELECT COUNT(*) FROM STOCK"));
  }
}

// A configured query whose last line ends in a comment keeps its filter.
TEST(RunDownload, AFilterAfterAQueryEndingInACommentStillFilters) {
  for (const char* query : {"SELECT * FROM STOCK -- all products", "SELECT * FROM STOCK\n-- all products",
                            "-- all products\nSELECT * FROM STOCK", "SELECT * FROM STOCK /* all products */",
                            "SELECT * FROM STOCK;", "SELECT * FROM STOCK; -- all products"}) {
    SCOPED_TRACE(query);
    DemoRun r("sqlite", std::string("FILTERINACTIVE: 'YES'\nSQLQUERIES:\n  STOCK: ") + yaml_quoted(query));
    r.run("products");
    EXPECT_EQ(static_cast<int64_t>(r.target_table("SageProducts").row_count()),
              source_rows("SELECT COUNT(*) FROM STOCK WHERE INACTIVE_FLAG<>1"));
  }
}

// A PREFIX with a control character writes no file, whatever the export
// type, also where the file's name leaves the PREFIX out (the invoices'
// JSON files): each download says why.
TEST(RunDownload, APrefixWithAControlCharacterFailsTheDownloadsWithTheReason) {
  for (const char* exporttype : {"csv", "tab", "xml", "json", "excel"}) {
    SCOPED_TRACE(exporttype);
    DemoRun r(exporttype, "", "line\\nbreak_");  // the YAML escape: a line break
    r.run("products");
    r.run("invoices");
    EXPECT_TRUE(r.said("Cannot insert new Sage Products:  : the PREFIX holds a control character, which file "
                       "names must not hold"));
    EXPECT_TRUE(r.said("Cannot insert new Sage Invoices: the PREFIX holds a control character, which file names "
                       "must not hold"));
    EXPECT_EQ(r.ctx().outputcount, 0);
    for (const auto& entry : fs::directory_iterator(r.folder().path()))
      EXPECT_EQ(entry.path().filename(), "Quarrow.log");
  }
}

TEST(RunDownload, TheAuditTrailFailsTableByTableOnADatabaseTarget) {
  DemoRun r("sqlite");
  {
    // A view under the name of one output table: the target refuses to replace it.
    readers::SqliteFile db(r.folder() / "Quarrow.db");
    db.execute("CREATE VIEW SageAuditSplits AS SELECT 1 AS x");
  }
  r.run("audittrail");
  const auto& lines = r.lines();
  const auto failed = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("Cannot insert new Sage Audit splits: ");
  });
  ASSERT_NE(failed, lines.end());
  EXPECT_EQ(r.ctx().outputcount, 3);
  EXPECT_TRUE(lines.back().starts_with("Sage Audit Trail download complete. Processed ")) << lines.back();
  for (const char* name : {"SageAuditHeaders", "SageAuditUsage", "SageAuditJournal", "SageAuditVAT"})
    EXPECT_GT(r.target_table(name).row_count(), 0u) << name;
}

// A table of an SQLite file as text: its definition, then every cell with
// its storage class, row by row.
std::string sqlite_table_dump(const fs::path& file, const std::string& table) {
  readers::SqliteFile db(file);
  const table::ResultTable definition =
      readers::read_result_table("SELECT sql FROM sqlite_master WHERE name = '" + table + "'", db);
  if (definition.empty()) return "no table " + table;
  std::string out(table::ColumnReader(definition.columns()[0]).text_at(0));
  const table::ResultTable columns = readers::read_result_table("SELECT name FROM pragma_table_info('" + table + "')", db);
  std::string select = "SELECT ";
  for (size_t c = 0; c < columns.row_count(); ++c)
    select += std::string(c ? " || '|' || " : "") + "typeof(\"" + std::string(table::ColumnReader(columns.columns()[0]).text_at(c)) +
              "\") || quote(\"" + std::string(table::ColumnReader(columns.columns()[0]).text_at(c)) + "\")";
  const table::ResultTable rows = readers::read_result_table(select + " FROM \"" + table + "\"", db);
  for (size_t r = 0; r < rows.row_count(); ++r) out += "\n" + std::string(table::ColumnReader(rows.columns()[0]).text_at(r));
  return out;
}

// With several readers a large audit table is read in key ranges, one per
// connection, and put together as one read would give it: the same rows in
// the same order, each column of the kind its cells over all ranges make
// (here a whole-number column with one missing value in the last range, a
// text column empty until the last, a float in a column of whole numbers),
// the same messages, whatever gaps and repeats its keys have. Keys out of
// order or missing, a configured query or a key query that fails, and it is
// read whole, with a Debug line in the log that says why (at READERS 1 nothing is
// divided, and nothing is said); too few rows, and it is read whole without
// a word, as the small audit tables beside it are.
TEST(RunDownload, ALargeTableIsReadInKeyRangesAsOneReadGivesIt) {
  ScratchFolder company;
  const fs::path file = company / "audit.db";
  {
    readers::SqliteFile db(file);
    for (const char* t : {"AUDIT_HEADER (TRAN_NUMBER INTEGER, DETAILS VARCHAR(60))",
                          "AUDIT_USAGE (USAGE_NUMBER INTEGER, SPLIT_NUMBER INTEGER)",
                          "AUDIT_JOURNAL (JOURNAL_NUMBER INTEGER, SPLIT_NUMBER INTEGER, TRAN_NUMBER INTEGER)",
                          "AUDIT_VAT (VAT_ID INTEGER, SPLIT_NUMBER INTEGER)"}) {
      db.execute((std::string("CREATE TABLE ") + t).c_str());
    }
    db.execute("INSERT INTO AUDIT_HEADER VALUES (1, 'one'), (2, 'two')");
    db.execute("CREATE TABLE AUDIT_SPLIT (SPLIT_NUMBER INTEGER, TRAN_NUMBER INTEGER, WHOLE INTEGER, LATE VARCHAR(20), "
               "MIXED DOUBLE, PAID BIT, DATE DATE, DETAILS VARCHAR(60), EXTRA VARCHAR(30))");
    db.execute("WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < 89999) "
               "INSERT INTO AUDIT_SPLIT SELECT CASE WHEN i < 60000 THEN 1000 + 3 * (i / 2) ELSE 5000000 + i END, i / 3, CASE WHEN i = 89998 THEN NULL ELSE i END, "
               "CASE WHEN i > 84000 THEN 'late ' || i END, CASE WHEN i = 45000 THEN 0.5 ELSE i END, i % 2, "
               "date('2020-01-01', '+' || (i % 900) || ' days'), 'Split ' || i, CASE WHEN i % 5 = 0 THEN 'X' || i END FROM s");
  }
  const std::string source = "DRIVER=SQLite3;Database=" + base::utf8_of(file) + ";StepAPI=1;NoWCHAR=0;LongNames=0;";
  const struct {
    const char* label;
    const char* settings;
    const char* change;   // made to the source first, or empty
    size_t parts;         // key ranges read at READERS 4
    const char* whole;    // the column type of WHOLE
    const char* why;      // the start of the reason in the Debug line at READERS 4, when read whole
  } cases[] = {
      {"whole company", "", "", 4, "FLOAT", ""},
      {"audit trail filter", "FILTERAUDITTRAIL: '10000'\n", "", 3, "FLOAT", ""},
      {"configured query", "SQLQUERIES:\n  AUDIT_SPLIT: SELECT * FROM AUDIT_SPLIT WHERE SPLIT_NUMBER > 0\n", "", 0, "FLOAT",
       "its query is set in SQLQUERIES"},
      {"keys out of order", "", "UPDATE AUDIT_SPLIT SET SPLIT_NUMBER = 0 WHERE WHOLE = 7", 0, "FLOAT",
       "its rows do not come in the order of AUDIT_SPLIT.SPLIT_NUMBER"},
      {"a missing key", "", "UPDATE AUDIT_SPLIT SET SPLIT_NUMBER = NULL WHERE WHOLE = 7", 0, "FLOAT",
       "AUDIT_SPLIT.SPLIT_NUMBER is not a whole number in every row"},
      // A company's table without the split key: divided by the transaction number, which repeats.
      {"no split key", "",
       "UPDATE AUDIT_SPLIT SET SPLIT_NUMBER = 1003 WHERE WHOLE = 7; "
       "ALTER TABLE AUDIT_SPLIT RENAME COLUMN SPLIT_NUMBER TO SPLIT_NO",
       4, "FLOAT", ""},
      {"too few rows", "",
       "ALTER TABLE AUDIT_SPLIT RENAME COLUMN SPLIT_NO TO SPLIT_NUMBER; DELETE FROM AUDIT_SPLIT WHERE TRAN_NUMBER >= 12000",
       0, "BIGINT", ""},
      {"key queries that fail", "",
       "ALTER TABLE AUDIT_SPLIT RENAME COLUMN SPLIT_NUMBER TO SPLIT_NO; "
       "ALTER TABLE AUDIT_SPLIT RENAME COLUMN TRAN_NUMBER TO TRAN_NO",
       0, "BIGINT", "the query of its keys failed: "},
  };
  constexpr std::string_view kReadWhole = " is read whole, not in key ranges: ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (*c.change) readers::SqliteFile(file).execute(c.change);
    std::vector<std::string> dumps, lines;
    for (const int readers : {1, 4}) {
      DemoRun r("sqlite", c.settings, "", readers);
      r.use_source(source);
      std::mutex mutex;
      std::set<std::string> labels;
      r.ctx().control.progress = [&](const run::TableProgress& p) {
        std::lock_guard lock(mutex);
        if (p.verb == "Reading") labels.emplace(p.table);
      };
      r.run("audittrail");
      EXPECT_EQ(r.log().find("ERROR"), std::string::npos) << r.log();
      dumps.push_back(sqlite_table_dump(r.folder() / "Quarrow.db", "SageAuditSplits"));
      const size_t parts = readers == 1 ? 0 : c.parts;
      for (size_t i = 1; i <= parts; ++i)
        EXPECT_TRUE(labels.count("AUDIT_SPLIT, part " + std::to_string(i) + " of " + std::to_string(parts)));
      EXPECT_EQ(labels.count("AUDIT_SPLIT"), parts ? 0u : 1u);
      if (readers == 1) {
        lines = r.lines();
        continue;
      }
      // The console says the same at READERS 1 and 4; the Debug line is the log's alone.
      EXPECT_EQ(r.lines(), lines);
      std::vector<std::string> read_whole;
      for (const std::string& record : test_support::lines_of(r.log()))
        if (const size_t at = record.find("| DEBUG    | "); at != std::string::npos && record.find(kReadWhole) != std::string::npos)
          read_whole.push_back(record.substr(at + 13));
      ASSERT_EQ(read_whole.size(), *c.why ? 1u : 0u);
      if (*c.why) {
        EXPECT_TRUE(read_whole[0].starts_with("AUDIT_SPLIT" + std::string(kReadWhole) + c.why)) << read_whole[0];
      }
    }
    EXPECT_TRUE(dumps[0] == dumps[1]) << "the two runs wrote different tables";
    EXPECT_NE(dumps[0].find("\"WHOLE\" " + std::string(c.whole) + " NULL"), std::string::npos) << dumps[0].substr(0, 300);
  }
}

TEST(RunDownload, FiltersNarrowWhatIsReadFromTheCompany) {
  DemoRun r("sqlite", "FILTERINACTIVE: 'yes'\nFILTERAUDITTRAIL: '50'\nFILTERINVOICES: '5'\n");
  r.run("products");
  r.run("audittrail");
  r.run("invoices");
  EXPECT_EQ(static_cast<int64_t>(r.target_table("SageProducts").row_count()),
            source_rows("SELECT COUNT(*) FROM STOCK WHERE INACTIVE_FLAG<>1"));
  EXPECT_LT(r.target_table("SageProducts").row_count(),
            static_cast<size_t>(source_rows("SELECT COUNT(*) FROM STOCK")));
  EXPECT_EQ(static_cast<int64_t>(r.target_table("SageAuditUsage").row_count()),
            source_rows("SELECT COUNT(*) FROM AUDIT_USAGE WHERE SPLIT_NUMBER >= '50'"));
  EXPECT_EQ(static_cast<int64_t>(r.target_table("SageInvoiceDetails").row_count()),
            source_rows("SELECT COUNT(*) FROM INVOICE_ITEM WHERE INVOICE_NUMBER >= '5'"));
}

TEST(RunDownload, LatestDetailRowsKeepTheirRowNumbers) {
  // Ordered by document, so that superseded lines stand between kept ones.
  DemoRun r("sqlite",
            "FILTERDELETED: 'Yes'\nSQLQUERIES:\n"
            "  INVOICE_ITEM: SELECT * FROM INVOICE_ITEM ORDER BY INVOICE_NUMBER, RECORD_MODIFY_DATE\n");
  r.run("invoices");
  const int64_t all = source_rows("SELECT COUNT(*) FROM INVOICE_ITEM");
  const int64_t latest = source_rows(
      "SELECT COUNT(*) FROM INVOICE_ITEM i WHERE INVOICE_NUMBER IS NOT NULL AND RECORD_MODIFY_DATE = "
      "(SELECT MAX(RECORD_MODIFY_DATE) FROM INVOICE_ITEM j WHERE j.INVOICE_NUMBER = i.INVOICE_NUMBER)");
  ASSERT_LT(latest, all) << "the demo company holds superseded lines";
  const table::ResultTable details = r.target_table("SageInvoiceDetails");
  EXPECT_EQ(static_cast<int64_t>(details.row_count()), latest);
  const table::Column& index = details.columns()[0];
  ASSERT_EQ(index.name(), "index");
  EXPECT_LT(table::ColumnReader(index).integer_at(details.row_count() - 1) - table::ColumnReader(index).integer_at(0) + 1, all + 1);
  bool gap = false;
  for (size_t i = 1; i < details.row_count(); ++i) gap |= table::ColumnReader(index).integer_at(i) != table::ColumnReader(index).integer_at(i - 1) + 1;
  EXPECT_TRUE(gap) << "dropped rows leave gaps in the row numbers";
  EXPECT_TRUE(r.said("Sage Invoice download complete. Processed " +
                     std::to_string(source_rows("SELECT COUNT(*) FROM INVOICE")) + " headers and " +
                     std::to_string(latest) + " detail lines."));
}

TEST(RunDownload, CompletedFilterJoinsTheHeaderAndRepeatsItsColumnNames) {
  // The joined detail result names the key column twice: a database write
  // refuses it after the header table is written; CSV files carry both.
  DemoRun db("sqlite", "FILTERCOMPLETED: 'YES'\n");
  db.run("invoices");
  EXPECT_GT(db.target_table("SageInvoiceHeaders").row_count(), 0u);
  EXPECT_FALSE(db.target_has("SageInvoiceDetails"));
  EXPECT_TRUE(db.lines().back().starts_with("Cannot insert new Sage Invoices: ")) << db.lines().back();
  EXPECT_EQ(static_cast<int64_t>(db.target_table("SageInvoiceHeaders").row_count()),
            source_rows("SELECT COUNT(*) FROM INVOICE WHERE POSTED <> 'Y'"));

  DemoRun csv("csv", "FILTERCOMPLETED: 'YES'\n");
  csv.run("invoices");
  EXPECT_EQ(csv.ctx().outputcount, 2);
  std::istringstream file(csv.folder().read("SageInvoiceDetails.csv"));
  std::string header;
  std::getline(file, header);
  size_t keys = 0;
  for (size_t at = 0; (at = header.find("INVOICE_NUMBER", at)) != std::string::npos; ++at) ++keys;
  EXPECT_EQ(keys, 2u) << header;
}

TEST(RunDownload, CompletedFilterWithDocumentThresholdsReadsTheJoinedDetailsFromTheThreshold) {
  // Both tables of the joined detail query hold the key; the threshold names the header's.
  DemoRun r("csv", "FILTERCOMPLETED: 'YES'\nFILTERINVOICES: '100'\nFILTERSOS: '100'\nFILTERPOS: '100'\n");
  const struct {
    const char* runtype;
    const char* header;
    const char* detail;
    const char* key;
    const char* status;
    const char* message;
  } downloads[] = {
      {"invoices", "INVOICE", "INVOICE_ITEM", "INVOICE_NUMBER", "POSTED <> 'Y'", "Sage Invoice"},
      {"salesorders", "SALES_ORDER", "SOP_ITEM", "ORDER_NUMBER", "DESPATCH_STATUS <> 'Complete'", "Sage Sales Order"},
      {"purchaseorders", "PURCHASE_ORDER", "POP_ITEM", "ORDER_NUMBER", "DELIVERY_STATUS <> 'Complete'",
       "Sage Purchase Order"},
  };
  for (const auto& d : downloads) {
    SCOPED_TRACE(d.runtype);
    r.run(d.runtype);
    const std::string h = d.header, k = d.key;
    const int64_t headers = source_rows("SELECT COUNT(*) FROM " + h + " WHERE " + d.status + " AND " + k + " >= '100'");
    const int64_t details =
        source_rows("SELECT COUNT(*) FROM " + std::string(d.detail) + " JOIN " + h + " ON " + h + "." + k + "=" +
                    d.detail + "." + k + " WHERE " + h + "." + d.status + " AND " + h + "." + k + " >= '100'");
    ASSERT_GT(details, 0);
    ASSERT_LT(details, source_rows("SELECT COUNT(*) FROM " + std::string(d.detail)));
    EXPECT_EQ(r.lines().back(), std::string(d.message) + " download complete. Processed " + std::to_string(headers) +
                                    " headers and " + std::to_string(details) + " detail lines.");
  }
  EXPECT_EQ(r.ctx().outputcount, 6);
}

TEST(RunDownload, FileExportTypesWriteTheirFilesInWriteOrder) {
  struct Case {
    const char* exporttype;
    const char* runtype;
    std::vector<std::string> files;  // in the order of their messages
  };
  const Case cases[] = {
      {"tab", "audittrail",
       {"p_SageAuditHeaders.txt", "p_SageAuditSplits.txt", "p_SageAuditJournal.txt", "p_SageAuditVAT.txt",
        "p_SageAuditUsage.txt"}},
      {"csv", "audittrail",
       {"p_SageAuditHeaders.csv", "p_SageAuditSplits.csv", "p_SageAuditUsage.csv", "p_SageAuditJournal.csv",
        "p_SageAuditVAT.csv"}},
      {"xml", "projects",
       {"p_SageProjects.xml", "p_SageProjectsOnlyTrans.xml", "p_SageProjectsTrans.xml",
        "p_SageProjectsResources.xml", "p_SageProjectsCostTypes.xml", "p_SageProjectsCostCodes.xml",
        "p_SageProjectsRevenueCodes.xml", "p_SageProjectsBudgets.xml"}},
      {"json", "invoices", {"SageInvoiceHeaders.json", "SageInvoiceDetails.json"}},  // no PREFIX
      {"json", "customers", {"p_SageCustomers.json", "p_SageCustomersDelAddr.json"}},
  };
  for (const auto& c : cases) {
    DemoRun r(c.exporttype, "", "p_");
    r.run(c.runtype);
    std::vector<std::string> created;
    for (const auto& l : r.lines())
      if (l.starts_with("File ") && l.ends_with(" created.")) created.push_back(l);
    ASSERT_EQ(created.size(), c.files.size()) << c.exporttype << " " << c.runtype;
    for (size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ(created[i], "File " + r.path_of(c.files[i]) + " created.");
      EXPECT_TRUE(std::filesystem::exists(r.folder() / c.files[i])) << c.files[i];
    }
  }
}

TEST(RunDownload, WorkbooksAreReportedPerSheetOrAsAFile) {
  DemoRun r("excel", "", "x_");
  r.run("pricelists");
  r.run("fixedassets");
  const std::string prices = "File " + r.path_of("x_SagePriceLists.xlsx") + " created/amended.";
  const std::string assets = "File " + r.path_of("x_SageFixedAsset.xlsx") + " created/amended.";
  EXPECT_TRUE(r.said(prices));
  EXPECT_TRUE(r.said(assets + " Tab SageFixedAsset populated."));
  EXPECT_TRUE(r.said(assets + " Tab SageFixedAssetCategory populated."));
  EXPECT_EQ(r.count_said("File "), 3u);
  EXPECT_EQ(r.ctx().outputcount, 2);
}

// At READERS 4 the files of a download are written while its last tables
// are still read, under temporary names: the same files and lines result.
TEST(RunDownload, AFailedThirdFileLeavesTheFirstTwoAndNoCompletion) {
  std::vector<std::string> lines;
  for (const int readers : {1, 4}) {
    SCOPED_TRACE("READERS " + std::to_string(readers));
    DemoRun r("csv", "", "", readers);
    std::filesystem::create_directory(r.folder() / "SageProductsCat.csv");  // cannot be replaced by a file
    r.run("products");
    EXPECT_EQ(r.count_said("File "), 2u);
    EXPECT_TRUE(std::filesystem::exists(r.folder() / "SageProducts.csv"));
    EXPECT_TRUE(std::filesystem::exists(r.folder() / "SageProductsAllocations.csv"));
    EXPECT_FALSE(std::filesystem::exists(r.folder() / "SageProductsComp.csv"));
    EXPECT_TRUE(r.lines().back().starts_with("Cannot insert new Sage Products:  : ")) << r.lines().back();
    EXPECT_EQ(r.ctx().outputcount, 0);
    EXPECT_EQ(stray_files(r.folder()), std::vector<std::string>{});
    if (readers == 1) lines = r.folder_lines();
    else EXPECT_EQ(r.folder_lines(), lines);
  }
}

TEST(RunDownload, WithoutASourceConnectionEveryDownloadFails) {
  DemoRun r("sqlite");
  r.ctx().sources.close();
  r.run("all");
  EXPECT_EQ(r.ctx().outputcount, 0);
  EXPECT_EQ(r.count_said("Cannot insert new Sage "), 22u);
}

}  // namespace
}  // namespace quarrow::downloads
