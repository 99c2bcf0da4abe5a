// The status row's texts, and the mailbox that hands progress to the window.
#include <gtest/gtest.h>

#include <optional>
#include <string>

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
      {last_run_text("all", "DEMO", 34, 2, 14, false), "Last run: all / DEMO, 34 exports, 2 errors, 0:14"},
      {last_run_text("prices", "CSV", 1, 1, 3, false), "Last run: prices / CSV, 1 export, 1 error, 0:03"},
      {last_run_text("all", "DEMO", 3, 0, 5, true), "Last run: all / DEMO, stopped, 3 exports, 0 errors, 0:05"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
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

}  // namespace
}  // namespace quarrow::window
