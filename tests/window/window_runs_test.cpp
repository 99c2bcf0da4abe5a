// Runs from the window with the real activation and dispatcher, over the
// demo company: what the operator sees in the pane while and after a run,
// Stop and closing during a run, and what is written.
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <regex>

#include "base/platform.h"
#include "readers/sqlite_file.h"
#include "support/config_yaml.h"
#include "support/demo_company.h"
#include "support/quarrow_process.h"
#include "support/scratch_folder.h"
#include "support/silent_server.h"
#include "table/result_table.h"
#include "window/operator_window.h"
#include "window_fixture.h"

namespace quarrow::window::testing_support {
namespace {

const std::string kSettings = test_support::config_yaml(
    test_support::NamedConfig{.name = "DEMO", .export_type = "sqlite", .prefix = "w_"}.text() +
        test_support::NamedConfig{.name = "CSV", .export_type = "CSV", .prefix = "c_"}.text() +
        test_support::NamedConfig{.name = "GONE", .export_type = "sqlite", .prefix = "g_", .dsn = "NoSuchQuarrowDsn"}
            .text(),
    {{"CSVQUOTES", "''"}, {"SQLQUERIES", "{PRICE: ''}"}});

// The message of each log line, without its time and level.
Lines log_messages(const std::string& log) {
  Lines messages;
  for (const std::string& line : test_support::lines_of(log)) {
    const size_t bar = line.find(" | ", line.find(" | ") + 3);
    messages.push_back(bar == std::string::npos ? line : line.substr(bar + 3));
  }
  return messages;
}

// The lines after the first one equal to `after` (from the first line when
// there is none) up to and including the first one equal to `through`, with
// `folder` written as {folder}.
Lines span(const Lines& lines, const char* after, const std::string& through, const std::string& folder) {
  Lines out;
  auto at = lines.begin();
  if (after) {
    at = std::find(lines.begin(), lines.end(), after);
    EXPECT_NE(at, lines.end()) << after;
    if (at != lines.end()) ++at;
  }
  for (; at < lines.end(); ++at) {
    std::string line = *at;
    for (size_t p; (p = line.find(folder)) != std::string::npos;) line.replace(p, folder.size(), "{folder}");
    out.push_back(line);
    if (*at == through) break;
  }
  return out;
}

class WindowRuns : public WindowTest {
 protected:
  void SetUp() override {
    test_support::demo_company();  // the private data source, before the first ODBC call
    settings_.doc = run::parse_yaml(kSettings);
    run::read_required_settings(settings_);
    plan_.currentpath = folder_.path();
    messages_.open_log(folder_ / "Quarrow.log", run::LogLevel::info);
  }

  bool pane_has(const std::string& line) {
    const auto lines = pane();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // Rows of a table of the SQLite target w_Quarrow.db.
  int64_t target_rows(const std::string& table) {
    readers::SqliteFile db(folder_ / "w_Quarrow.db");
    return table::ColumnReader(readers::read_result_table("SELECT COUNT(*) FROM \"" + table + "\"", db).columns()[0]).integer_at(0);
  }
  void keep_first_rows(const std::string& table, int rows) {
    readers::SqliteFile db(folder_ / "w_Quarrow.db");
    db.execute(("DELETE FROM \"" + table + "\" WHERE rowid > " + std::to_string(rows)).c_str());
  }

  test_support::ScratchFolder folder_;
};

TEST_F(WindowRuns, TwoRunsActivateTheirConfigsAndAddUpTheirExports) {
  open(RunSteps::standard());
  click("pr");
  run_and_wait();  // the default named config: the SQLite file w_Quarrow.db
  EXPECT_TRUE(pane_has("You selected type: prices"));
  EXPECT_TRUE(pane_has("Sage Price download starting..."));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "w_Quarrow.db"));
  EXPECT_EQ(ctx_.outputcount, 1);
  EXPECT_EQ(ctx_.engine, nullptr);  // the target ended with its run: an idle window holds no database's lock

  click_config(1);
  EXPECT_TRUE(pane_has("Config changed to: CSV"));
  run_and_wait();
  EXPECT_TRUE(pane_has("You selected config: CSV"));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "c_SagePrices.csv"));
  EXPECT_EQ(window_->plan().export_type_text, "csv");
  EXPECT_EQ(ctx_.outputcount, 2);
  const Lines lines = pane();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines[lines.size() - 2].empty());  // "Sage data export complete" ends with its own line break
  EXPECT_EQ(lines.back(), "Completed: 1 export");
  EXPECT_TRUE(std::regex_match(status(), std::regex(R"(Completed: 1 export  \(prices / CSV, 1 export, 1 file, 0:0\d\))")))
      << status();

  // The log is written as ever, without the window's own lines, which are only printed.
  const std::string log = folder_.read("Quarrow.log");
  EXPECT_NE(log.find("| INFO     | Sage Price download starting..."), std::string::npos);
  for (const char* printed : {"Config changed to: ", "You selected type: ", "You selected config: "})
    EXPECT_EQ(log.find(printed), std::string::npos) << printed;
}

// While a run is held in the middle of a read, the window goes on answering:
// a timer fires, the run's lines and progress show, and clicks on the
// choices and on Run are dropped rather than kept for later.
TEST_F(WindowRuns, DuringARunTheWindowAnswersAndIgnoresItsChoices) {
  RunGate gate("Reading", "INVOICE_ITEM");
  open(gate.steps());
  click("i");
  click("Run");
  ASSERT_TRUE(QTest::qWaitFor([&] { return gate.reached(); }, 30000));
  EXPECT_TRUE(window_->run_in_progress());

  bool fired = false;
  QTimer::singleShot(0, window_.get(), [&] { fired = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return fired; }, 5000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return pane_has("Sage Invoice download starting..."); }, 5000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return status().starts_with("Running invoices / DEMO: invoices, Reading INVOICE_ITEM, 0 rows, 0:"); }, 5000))
      << status();

  click("c");
  click_config(1);
  click("Run");
  menu_action("File", "Run currently selected option")->trigger();
  QTest::keyClick(window_.get(), Qt::Key_R, Qt::ControlModifier);
  auto* run = child<QPushButton>("Run");
  QTest::keyClick(run, Qt::Key_Return);
  EXPECT_FALSE(run->isEnabled());
  EXPECT_FALSE(config_list()->isEnabled());
  EXPECT_FALSE(child<QRadioButton>("c")->isEnabled());
  EXPECT_TRUE(child<QPushButton>("Stop")->isEnabled());

  gate.release();
  wait_for_run_end();
  QTest::qWait(50);  // anything wrongly kept would start now
  EXPECT_FALSE(window_->run_in_progress());
  const auto lines = pane();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("You selected "); }), 1);
  EXPECT_FALSE(pane_has("Config changed to: CSV"));
  EXPECT_TRUE(child<QRadioButton>("i")->isChecked());
  EXPECT_TRUE(config_list()->selectedItems().isEmpty());
  EXPECT_TRUE(run->isEnabled());
  EXPECT_FALSE(child<QPushButton>("Stop")->isEnabled());
  EXPECT_TRUE(std::regex_match(status(), std::regex(R"(Completed: 2 exports  \(invoices / DEMO, 2 exports, 0:\d\d\))")))
      << status();
}

// A run to an SQLite target makes sure that the file has ViewsToRun first,
// as a command-line run does: the first run to a fresh file reports no error
// about a registry nobody asked for.
TEST_F(WindowRuns, AFirstRunToAFreshSqliteFileHasViewsToRunAndNoError) {
  open(RunSteps::standard());
  click("t");
  run_and_wait();
  EXPECT_TRUE(pane_has("Sage TaxCodes download starting..."));
  const auto marked = pane_marked();
  EXPECT_TRUE(std::none_of(marked.begin(), marked.end(), [](const auto& l) { return l.second == Mark::error; }));
  EXPECT_TRUE(std::regex_match(status(), std::regex(R"(Completed: 1 export  \(taxcodes / DEMO, 1 export, 0:\d\d\))")))
      << status();
  EXPECT_EQ(target_rows("ViewsToRun"), 0);
  EXPECT_FALSE(messages_.error_reported());  // the window's process ends with status 0
}

// A data source that cannot be opened: the activation's Warning, in orange,
// names it, so it is found above the downloads' errors that follow.
TEST_F(WindowRuns, ADataSourceThatCannotBeOpenedIsNamedInAnOrangeWarning) {
  open(RunSteps::standard());
  click("t");
  click_config(2);
  run_and_wait();
  const auto marked = pane_marked();
  const auto warning = std::find_if(marked.begin(), marked.end(), [](const auto& l) {
    return l.first.starts_with("Error getting environment keys: ");
  });
  ASSERT_NE(warning, marked.end());
  EXPECT_EQ(warning->second, Mark::warning);
  EXPECT_NE(warning->first.find("NoSuchQuarrowDsn"), std::string::npos) << warning->first;
  // The verdict names it as the cause, and counts the download's error after it.
  const std::string cause = "Failed: cannot connect to the data source NoSuchQuarrowDsn";
  EXPECT_TRUE(marked.back().first.starts_with(cause)) << marked.back().first;
  EXPECT_TRUE(marked.back().first.ends_with("; 1 error followed")) << marked.back().first;
  EXPECT_EQ(marked.back().second, Mark::error);
  EXPECT_TRUE(status().starts_with(cause)) << status();
}

#ifndef _WIN32
// A MySQL target that does not answer: the status row says what the run
// waits for, and Stop ends the wait within a second; the run is stopped,
// not failed.
TEST_F(WindowRuns, StopEndsTheWaitForATargetThatDoesNotAnswer) {
  std::optional<test_support::SilentServer> silent(std::in_place);
  const std::string server = "127.0.0.1:" + std::to_string(silent->port());
  settings_.doc = run::parse_yaml(test_support::config_yaml(
      test_support::NamedConfig{.name = "DEMO", .export_type = "sqlite", .prefix = "w_"}.text() +
      test_support::NamedConfig{.name = "MYDEAD", .export_type = "mysql", .prefix = "",
                                .more = {{"SERVERNAME", server}, {"DATABASE", "sage"}, {"USERNAME", "quarrow"},
                                         {"PASSWORD", "pw"}}}.text()));
  open(RunSteps::standard());
  click_config(1);
  click("Run");
  const std::string waiting = "Running all / MYDEAD: Connecting to MySQL " + server + "..., 0:0";
  ASSERT_TRUE(QTest::qWaitFor([&] { return status().starts_with(waiting); }, 10000)) << status();
  QElapsedTimer stopping;
  stopping.start();
  click("Stop");
  EXPECT_TRUE(QTest::qWaitFor([this] { return !window_->run_in_progress(); }, 1500));
  EXPECT_LT(stopping.elapsed(), 1500);
  wait_for_run_end();
  const auto marked = pane_marked();
  EXPECT_TRUE(std::none_of(marked.begin(), marked.end(), [](const auto& l) { return l.second == Mark::error; }));
  EXPECT_TRUE(pane_has("Run stopped by the operator."));
  EXPECT_EQ(marked.back(), std::make_pair(std::string("Stopped by the operator after 0 exports"), Mark::warning));
  EXPECT_TRUE(status().starts_with("Stopped by the operator after 0 exports  (all / MYDEAD, ")) << status();
  EXPECT_EQ(ctx_.engine, nullptr);
  EXPECT_FALSE(messages_.error_reported());
  // The connection left behind ends by itself once the server goes.
  silent.reset();
  EXPECT_TRUE(QTest::qWaitFor([this] { return *ctx_.control.steps_running == 0; }, 10000));
}
#endif

// Progress against totals: a write against the rows of its table, a read
// against the rows it gave in the window's last run; the status row counts
// the files a run wrote.
TEST_F(WindowRuns, ProgressShowsTotalsAndTheStatusCountsFiles) {
  RunGate writing("Writing", "SageInvoiceDetails");
  RunGate reading("Reading", "INVOICE");  // read first, while nothing is written
  int runs = 0;
  RunSteps steps = RunSteps::standard();
  steps.run = [&, first = writing.steps().run, second = reading.steps().run](
                  const run::RunPlan& plan, run::RunContext& ctx) { (runs++ == 0 ? first : second)(plan, ctx); };
  open(steps);
  click("i");
  click("Run");
  ASSERT_TRUE(QTest::qWaitFor([&] { return writing.reached(); }, 30000));
  const std::regex written(R"(Running invoices / DEMO: invoices, Writing SageInvoiceDetails, 0 of ([\d,]+) rows, 0%, 0:\d\d)");
  std::smatch total;
  std::string shown;
  EXPECT_TRUE(QTest::qWaitFor([&] { return std::regex_match(shown = status(), total, written); }, 5000)) << shown;
  writing.release();
  wait_for_run_end();
  EXPECT_EQ(std::regex_replace(total.str(1), std::regex(","), ""), std::to_string(target_rows("SageInvoiceDetails")));

  click("Run");
  ASSERT_TRUE(QTest::qWaitFor([&] { return reading.reached(); }, 30000));
  const std::regex read(R"(Running invoices / DEMO: invoices, Reading INVOICE, 0 of [\d,]+ rows, 0%, 0:\d\d)");
  EXPECT_TRUE(QTest::qWaitFor([&] { return std::regex_match(shown = status(), read); }, 5000)) << shown;
  reading.release();
  wait_for_run_end();

  click("fa");  // to CSV: one export, two files
  click_config(1);
  run_and_wait();
  EXPECT_TRUE(std::regex_match(status(), std::regex(R"(Completed: 1 export  \(fixedassets / CSV, 1 export, 2 files, 0:\d\d\))")))
      << status();
}

// A command-line run beside the idle window rolls Quarrow.log over; the
// window's next run logs to the new Quarrow.log, not to the archived file.
TEST_F(WindowRuns, ARunAfterAnotherProcessRolledTheLogOverLogsToTheNewLog) {
  folder_.write("Config.yaml", kSettings);
  open(RunSteps::standard());
  click("t");
  run_and_wait();
  const test_support::QuarrowRun r = test_support::run_quarrow_in(folder_.path(), {"funds"});  // a scheduled run
  ASSERT_EQ(r.status, 0) << r.err;
  run_and_wait();

  const Lines log = log_messages(folder_.read("Quarrow.log"));
  const auto scheduled = std::find(log.begin(), log.end(), "Sage Funds download starting...");
  ASSERT_NE(scheduled, log.end());
  EXPECT_NE(std::find(scheduled, log.end(), "Sage TaxCodes download starting..."), log.end());
  std::vector<std::filesystem::path> archived;
  for (const auto& entry : std::filesystem::directory_iterator(folder_ / "archived_logs")) archived.push_back(entry.path());
  ASSERT_EQ(archived.size(), 1u);
  const Lines earlier = log_messages(folder_.read(base::utf8_of(std::filesystem::relative(archived[0], folder_.path()))));
  EXPECT_EQ(std::count(earlier.begin(), earlier.end(), "Sage TaxCodes download starting..."), 1);
}

// Stop during a read ends the run at the next row block: that download
// writes nothing, so the tables of an earlier run stay as they were. Stop
// once a download writes lets it write all its tables; the run then ends
// before the next download.
TEST_F(WindowRuns, StopEndsTheRunAtItsNextSafePoint) {
  struct Case {
    const char* verb;
    const char* table;
    bool invoices_written;
  };
  // The details are read last: once they are written, every read of the
  // download is done (the headers may be written while the details are
  // still read, and a stop then is one during the reads).
  for (const Case& c : {Case{"Reading", "INVOICE_ITEM", false}, Case{"Writing", "SageInvoiceDetails", true}}) {
    SCOPED_TRACE(c.verb);
    std::filesystem::remove(folder_ / "w_Quarrow.db");
    open(RunSteps::standard());
    click("i");
    run_and_wait();
    const int64_t headers = target_rows("SageInvoiceHeaders");
    const int64_t details = target_rows("SageInvoiceDetails");
    ASSERT_GT(headers, 3);
    ASSERT_GT(details, 3);
    keep_first_rows("SageInvoiceHeaders", 3);
    keep_first_rows("SageInvoiceDetails", 3);
    const int64_t exports = ctx_.outputcount;

    RunGate gate(c.verb, c.table);
    open(gate.steps());
    click("Run");  // all
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.reached(); }, 30000));
    // The downloads read before the gate are written meanwhile, up to the invoices'.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane_has("Sage Invoice download starting..."); }, 30000));
    click("Stop");
    // The latest progress shown: that of the gate, or of a read ahead or a write meanwhile.
    EXPECT_TRUE(status().starts_with("Stopping all / DEMO: ")) << status();
    wait_for_run_end();

    EXPECT_EQ(target_rows("SageInvoiceHeaders"), c.invoices_written ? headers : 3);
    EXPECT_EQ(target_rows("SageInvoiceDetails"), c.invoices_written ? details : 3);
    EXPECT_EQ(pane_has("Sage Invoice download complete. Processed " + std::to_string(headers) + " headers and " +
                       std::to_string(details) + " detail lines."),
              c.invoices_written);
    EXPECT_FALSE(pane_has("Sage Sales Order download starting..."));
    // The run says why it ended, at level Warning, and ends as a run ends; nothing is an error.
    const auto marked = pane_marked();
    const auto stopped =
        std::find(marked.begin(), marked.end(), std::pair<std::string, Mark>{"Run stopped by the operator.", Mark::warning});
    ASSERT_NE(stopped, marked.end());
    ASSERT_LT(stopped + 1, marked.end());
    EXPECT_EQ((stopped + 1)->first, "Sage data export complete");
    EXPECT_TRUE(std::none_of(marked.begin(), marked.end(), [](const auto& l) { return l.second == Mark::error; }));
    EXPECT_NE(folder_.read("Quarrow.log").find("| WARNING  | Run stopped by the operator."), std::string::npos);
    const int64_t added = (c.invoices_written ? 2 : 0) + 3;  // products, customers and suppliers count 1 each
    EXPECT_EQ(ctx_.outputcount - exports, added);
    const std::string verdict = "Stopped by the operator after " + std::to_string(added) + " exports";
    EXPECT_EQ(marked.back(), std::make_pair(verdict, Mark::warning));
    EXPECT_TRUE(std::regex_match(status(), std::regex(verdict + "  \\(all / DEMO, " + std::to_string(added) +
                                                      R"( exports, 0:\d\d\))")))
        << status();
    window_.reset();
  }
}

// Closing the window during a run asks first. "No" keeps the window and the
// run; "Yes" stops the run at its next safe point, and the window closes
// when it has ended; the program then ends with its summary as ever.
TEST_F(WindowRuns, ClosingDuringARunAsksFirst) {
  std::string asked;
  auto answer = [&](QMessageBox::StandardButton button) {
    QTimer::singleShot(0, [&asked, button] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      asked = box->text().toStdString();
      box->button(button)->click();
    });
  };

  {  // No
    RunGate gate("Reading", "INVOICE_ITEM");
    open(gate.steps());
    click("i");
    click("Run");
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.reached(); }, 30000));
    answer(QMessageBox::No);
    window_->close();
    EXPECT_EQ(asked, "A run is in progress. Stop it and close?");
    EXPECT_TRUE(window_->isVisible());
    gate.release();
    wait_for_run_end();
    EXPECT_TRUE(window_->isVisible());
    EXPECT_FALSE(pane_has("Run stopped by the operator."));
    EXPECT_TRUE(pane_has("Sage data export complete"));
    window_.reset();
  }

  // Yes, from the program's main: the summary follows the stopped run.
  RunGate gate("Reading", "INVOICE_ITEM");
  asked.clear();
  QTimer::singleShot(0, [&] {
    OperatorWindow* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* o = qobject_cast<OperatorWindow*>(w); o && o->isVisible()) window = o;
    ASSERT_NE(window, nullptr);
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("Run")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.reached(); }, 30000));
    answer(QMessageBox::Yes);
    window->close();
    EXPECT_TRUE(window->isVisible());  // until the run has ended
  });
  ::testing::internal::CaptureStdout();
  control::run_main(plan_, ctx_,
                    [&](const run::RunPlan& plan, run::RunContext& ctx) { run_gui(plan, ctx, gate.steps()); });
  const Lines console = test_support::lines_of(::testing::internal::GetCapturedStdout());
  EXPECT_EQ(asked, "A run is in progress. Stop it and close?");

  const Lines log = log_messages(folder_.read("Quarrow.log"));
  const auto stopped = std::find(log.begin(), log.end(), "Run stopped by the operator.");
  ASSERT_NE(stopped, log.end());
  EXPECT_TRUE(std::regex_match(log.back(), std::regex("Number of data exports run: \\d+"))) << log.back();
  EXPECT_EQ(std::find(log.begin(), log.end(), "Sage Invoice download complete. Processed"), log.end());
  // The console had the lines from before the window opened and after it closed.
  ASSERT_EQ(console.size(), 4u);
  EXPECT_EQ(console[0], "Quarrow version 2024.06.1 starting up...");
  EXPECT_EQ(console[1], "Quarrow process starting...");
  EXPECT_TRUE(std::regex_match(console[2], std::regex(R"(Program execution ended. Running time: \d+\.0 seconds)")));
  EXPECT_EQ(console[3], "Number of data exports run: " + std::to_string(ctx_.outputcount));
}

// A run from the window shows and logs the very lines, in the very order, of
// the same run from the command line, but for the lines each of them prints
// itself (the window's choices; the command line's parameters and checks).
TEST_F(WindowRuns, LinesAreThoseOfTheCommandLine) {
  open(RunSteps::standard());
  click_config(1);
  run_and_wait();
  const Lines shown = span(pane(), "You selected config: CSV", "Sage data export complete", base::utf8_of(folder_.path()));
  const Lines logged = log_messages(folder_.read("Quarrow.log"));

  test_support::ScratchFolder cli;
  cli.write("Config.yaml", kSettings);
  const test_support::QuarrowRun r = test_support::run_quarrow_in(cli.path(), {"all", "CSV"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto without_checks = [](Lines lines) {
    std::erase_if(lines, [](const std::string& l) { return l == "CanRun = True" || l == "Export type = csv"; });
    return lines;
  };
  const Lines printed = without_checks(span(test_support::lines_of(r.out), "Parameter2 provided as CSV",
                                            "Sage data export complete", base::utf8_of(cli.path())));
  const Lines cli_logged = without_checks(span(log_messages(cli.read("Quarrow.log")), "Parameter2 provided as CSV",
                                               "Sage data export complete", base::utf8_of(cli.path())));

  ASSERT_GT(printed.size(), 40u);
  EXPECT_EQ(shown, printed);
  EXPECT_EQ(span(logged, nullptr, "Sage data export complete", base::utf8_of(folder_.path())), cli_logged);
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(pane()[pane().size() - 2], "");  // "Sage data export complete" ends with a line break
  EXPECT_EQ(pane().back(), "Completed: 34 exports");
}

}  // namespace
}  // namespace quarrow::window::testing_support
