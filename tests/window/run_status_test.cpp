// The status row's texts, and the mailbox that hands progress to the window.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "window/progress_mailbox.h"
#include "window/run_status.h"

namespace quarrow::window {
namespace {

TEST(RunStatus, Texts) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const ProgressNote reading{"customers", "Reading", "SALES_LEDGER", 1234567};
  const ProgressNote one{"funds", "Writing", "SageFunds", 1};
  const ProgressNote half{"audittrail", "Writing", "SageAuditSplits", 598016, 1196032};
  const ProgressNote started{"audittrail", "Writing", "SageAuditSplits", 0, 1196032};
  const ProgressNote beyond{"audittrail", "Reading", "AUDIT_SPLIT", 1200, 1000};
  const Case cases[] = {
      {elapsed_text(0), "0:00"},
      {elapsed_text(14.9), "0:14"},
      {elapsed_text(600), "10:00"},
      {elapsed_text(3600 + 62), "1:01:02"},
      {progress_text("all", "DEMO", std::nullopt, 0.2, RunPhase::running), "Running all / DEMO, 0:00"},
      {progress_text("all", "DEMO", reading, 7, RunPhase::running),
       "Running all / DEMO: customers, Reading SALES_LEDGER, 1,234,567 rows, 0:07"},
      {progress_text("funds", "LIVE", one, 61, RunPhase::stopping), "Stopping funds / LIVE: funds, Writing SageFunds, 1 row, 1:01"},
      {progress_text("all", "DEMO", reading, 3, RunPhase::closing),
       "Stopping all / DEMO: customers, Reading SALES_LEDGER, 1,234,567 rows, 0:03; the window closes when the run has stopped"},
      {progress_text("all", "DEMO", std::nullopt, 2, RunPhase::waiting), "Waiting for another Quarrow run in this folder..."},
      {progress_text("all", "DEMO", half, 9, RunPhase::running),
       "Running all / DEMO: audittrail, Writing SageAuditSplits, 598,016 of 1,196,032 rows, 50%, 0:09"},
      {progress_text("all", "DEMO", started, 9, RunPhase::running),
       "Running all / DEMO: audittrail, Writing SageAuditSplits, 0 of 1,196,032 rows, 0%, 0:09"},
      {progress_text("all", "DEMO", beyond, 9, RunPhase::running),  // more than the last run read
       "Running all / DEMO: audittrail, Reading AUDIT_SPLIT, 1,200 rows, 0:09"},
      {progress_text("all", "MYDEAD", reading, 2, RunPhase::running, "Connecting to MySQL 10.0.0.5:3306..."),
       "Running all / MYDEAD: Connecting to MySQL 10.0.0.5:3306..., 0:02"},
      {last_run_text("Completed: 34 exports", "all", "DEMO", 34, 40, 14),
       "Completed: 34 exports  (all / DEMO, 34 exports, 40 files, 0:14)"},
      {last_run_text("Completed: 1 export", "prices", "SQL", 1, 0, 3), "Completed: 1 export  (prices / SQL, 1 export, 0:03)"},
      {last_run_text(std::string(99, 'x') + "\u00e9\u00e9", "all", "DEMO", 0, 0, 1),  // cut between characters
       std::string(99, 'x') + "...  (all / DEMO, 0 exports, 0:01)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

// The verdict on a run from the lines the window heard: the first Error or
// Warning is its cause, without the report's wrapping; the errors after it
// are counted; files are counted once each; the stop is not a cause.
TEST(RunStatus, Verdicts) {
  using L = run::LogLevel;
  struct Heard {
    std::string line;
    std::optional<L> level;
  };
  struct Case {
    std::vector<Heard> heard;
    int64_t exports;
    bool stopped;
    std::string verdict;
    VerdictKind kind;
    int64_t files;
  };
  const Case cases[] = {
      {{{"You selected type: all", std::nullopt}, {"File /w/c_SageProducts.csv created.", L::info},
        {"File /w/c_SageStock.csv created.", L::info}},
       34, false, "Completed: 34 exports", VerdictKind::completed, 2},
      {{{"Cannot insert new Sage Products: disk full\nmore of the driver's text", L::error},
        {"Cannot insert new Sage Stock: disk full", L::error}},
       32, false, "Completed with 2 errors: first: Cannot insert new Sage Products: disk full",
       VerdictKind::completed_with_slips, 0},
      {{{"Error getting environment keys: cannot connect to the data source NoSuchSource: [IM002] not found", L::warning},
        {"Error running Sage Product download: no connection", L::error},
        {"Error running Sage Customer download: no connection", L::error}},
       0, false, "Failed: cannot connect to the data source NoSuchSource: [IM002] not found; 2 errors followed",
       VerdictKind::failed, 0},
      {{{"Processing stopped because of error out of memory", L::error}}, 0, false, "Failed: out of memory",
       VerdictKind::failed, 0},
      {{{"READERS value 'x' is not a whole number from 1 to 16. 1 used.", L::warning}}, 3, false,
       "Completed with 1 warning: first: READERS value 'x' is not a whole number from 1 to 16. 1 used.",
       VerdictKind::completed_with_slips, 0},
      {{{"READERS value 'x' is not a whole number from 1 to 16. 1 used.", L::warning},
        {"Cannot insert new Sage Products: no such column", L::error}},
       33, false,
       "Completed with 1 error and 1 warning: first: READERS value 'x' is not a whole number from 1 to 16. 1 used.",
       VerdictKind::completed_with_slips, 0},
      {{{"Run stopped by the operator.", L::warning}}, 12, true, "Stopped by the operator after 12 exports",
       VerdictKind::stopped, 0},
      {{{"Run stopped by the operator.", L::warning}}, 0, true, "Stopped by the operator after 0 exports",
       VerdictKind::stopped, 0},
      {{{"File /w/Sage.xlsx created/amended. Tab A populated.", L::info},
        {"File /w/Sage.xlsx created/amended. Tab B populated.", L::info},
        {"File Quarrow.log.1 copied to /w\\archived_logs\\x_Quarrow.log", L::info}},
       1, false, "Completed: 1 export", VerdictKind::completed, 1},
  };
  for (const Case& c : cases) {
    RunTally tally;
    for (const Heard& h : c.heard) tally.hear(h.line, h.level);
    EXPECT_EQ(verdict_text(tally, c.exports, c.stopped), c.verdict);
    EXPECT_EQ(verdict_kind(tally, c.exports, c.stopped), c.kind) << c.verdict;
    EXPECT_EQ(tally.files(), c.files) << c.verdict;
  }
}

// Notes posted while the window has not yet taken the last one are folded
// into it; the window is told once, and again after it has taken the note.
TEST(ProgressMailbox, TellsOncePerTakeAndKeepsTheLatest) {
  ProgressMailbox box;
  EXPECT_TRUE(box.post({"invoices", "Reading", "INVOICE", 0}));
  EXPECT_FALSE(box.post({"invoices", "Reading", "INVOICE", 1000}));
  EXPECT_FALSE(box.post({"invoices", "Reading", "INVOICE_ITEM", 0}));
  const ProgressNote note = box.take();
  EXPECT_EQ(note.table, "INVOICE_ITEM");
  EXPECT_EQ(note.rows, 0u);
  EXPECT_TRUE(box.post({"invoices", "Writing", "SageInvoiceHeaders", 0}));
  EXPECT_EQ(box.take().verb, "Writing");
}

// A read is shown against the rows that the window's last run read of that
// table; a stopped run's last read, partial, is not taken as a total.
TEST(ProgressMailbox, ReadsKnowTheirTotalsFromTheLastRun) {
  ProgressMailbox box;
  box.post({"invoices", "Reading", "INVOICE", 4096});
  box.take();
  EXPECT_EQ(box.take().total, 0u);  // first run: unknown
  box.post({"invoices", "Reading", "INVOICE", 5000});
  box.post({"invoices", "Writing", "SageInvoiceHeaders", 10, 5000});
  EXPECT_EQ(box.take().total, 5000u);  // a write's own
  box.end_run(false);

  box.post({"invoices", "Reading", "INVOICE", 1024});
  EXPECT_EQ(box.take().total, 5000u);
  box.post({"customers", "Reading", "SALES_LEDGER", 1024});  // stopped here
  box.end_run(true);

  box.post({"customers", "Reading", "SALES_LEDGER", 0});
  EXPECT_EQ(box.take().total, 0u);
  box.post({"invoices", "Reading", "INVOICE", 0});
  EXPECT_EQ(box.take().total, 1024u);  // the last run that read it
}

}  // namespace
}  // namespace quarrow::window
