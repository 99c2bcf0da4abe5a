// The command line: the run-type table, and the choice between a run and the window.
#include <gtest/gtest.h>

#include "control/command_line.h"
#include "control/program.h"
#include "invalid_run_type.h"
#include "run/run_types.h"
#include "run_harness.h"

namespace quarrow::control {
namespace {

// A known word sets the plan's run type and writes one line; an unknown one throws InvalidRunType,
// leaves the run type null and writes nothing itself.
TEST(CommandLine, FirstArgument) {
  struct Case {
    const char* word;
    const char* runtype;  // empty: invalid
    const char* shown;    // the Info line's name, or the word in the last Error line
  };
  // Case is ignored, but the word must match whole and untrimmed: "a" and "all" are accepted,
  // while "al", " p" and "p " are not. A refused word is shown in lower case, so "XYZ" comes back
  // as "xyz".
  const Case cases[] = {
      {"ALL", "all", "All"}, {"All", "all", "All"}, {"a", "all", "All"}, {"A", "all", "All"},
      {"p", "products", "Products"}, {"Customers", "customers", "Customers"}, {"s", "suppliers", "Suppliers"},
      {"i", "invoices", "Invoices"}, {"SOP", "salesorders", "Salesorders"}, {"pop", "purchaseorders", "Purchaseorders"},
      {"pl", "pricelists", "Pricelists"}, {"pr", "prices", "Prices"}, {"at", "audittrail", "Audittrail"},
      {"r", "recurring", "Recurring"}, {"n", "nominal", "Nominal"}, {"t", "taxcodes", "Taxcodes"},
      {"pj", "projects", "Projects"}, {"st", "stocktrans", "Stocktrans"}, {"sa", "stockallocations", "Stockallocations"},
      {"gdn", "gdn", "Gdn"}, {"GRN", "grn", "Grn"}, {"co", "company", "Company"},
      {"con", "contacthistory", "Contacthistory"}, {"dep", "departments", "Departments"},
      {"fa", "fixedassets", "Fixedassets"}, {"fu", "funds", "Funds"}, {"V", "views", "Views"}, {"l", "lookup", "Lookup"},
      {"xyz", "", "xyz"}, {"XYZ", "", "xyz"}, {"g", "", "g"}, {"gdns", "", "gdns"}, {"grns", "", "grns"},
      {" p", "", " p"}, {"p ", "", "p "}, {"sales orders", "", "sales orders"}, {"", "", ""}, {"al", "", "al"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.word + "'");
    Harness h({c.word});
    if (*c.runtype) {
      read_param_1(h.plan, h.ctx);
      // Ends the whole test on null, because the next line dereferences the pointer.
      ASSERT_NE(h.plan.runtype, nullptr);
      EXPECT_EQ(h.plan.runtype->word, c.runtype);
      EXPECT_EQ(h.lines, std::vector<std::string>{std::string("Parameter1 provided as ") + c.shown});
      EXPECT_FALSE(h.messages.error_reported());
    } else {
      try {
        read_param_1(h.plan, h.ctx);
        ADD_FAILURE() << "a run type";
      } catch (const InvalidRunType& invalid) {
        EXPECT_EQ(invalid.lines(), invalid_run_type_lines(c.shown));
      }
      EXPECT_EQ(h.plan.runtype, nullptr);
      EXPECT_TRUE(h.lines.empty());  // reported by the run
    }
  }
}

TEST(CommandLine, EveryTableWordSelectsItsKey) {
  // Taken by reference, so that &t is the address of the table's own entry. Comparing addresses
  // also means that a word used by two entries would fail for one of them.
  for (const auto& t : run::kRunTypes)
    for (auto w : {t.word, t.alias})
      if (!w.empty()) {
        EXPECT_EQ(run::find_run_type(w), &t) << w;
      }
}

// No argument, or three and more, means the window. The words are not looked at then: "xyz" with
// three others brings no complaint about the run type.
TEST(CommandLine, ArgumentCountChoosesTheWindow) {
  const std::vector<std::vector<std::string>> window_cases = {{}, {"p", "LIVE", "x"}, {"xyz", "a", "b", "c"}};
  for (const auto& args : window_cases) {
    Harness h(args);
    read_params(h.plan, h.ctx);
    EXPECT_TRUE(h.plan.usegui);
    EXPECT_TRUE(h.lines.empty());
  }
}

TEST(CommandLine, SecondArgumentIsReportedBeforeTheActivationTheDefaultAfterIt) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"p", "test"},
       {"Parameter1 provided as Products", "Parameter2 provided as TEST", "Error getting environment keys: 'DSN'"}},
      {{"p"},
       {"Parameter1 provided as Products", "Error getting environment keys: 'DSN'",
        "Parameter2 not provided. Default (LIVE) used."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Harness h(c.args);
    // Neither configuration has a DSN, so the activation stops with an error line. That line marks
    // its place in the order: "Parameter2 provided as TEST" comes before it, the notice of the
    // default after it.
    h.settings.doc = run::parse_yaml("CONFIGS:\n  LIVE: {UID: x}\n  TEST: {UID: y}\n");
    // Set to true beforehand, so the check below proves that read_params clears it for one or two
    // arguments.
    h.plan.usegui = true;
    read_params(h.plan, h.ctx);
    EXPECT_EQ(h.lines, c.lines);
    EXPECT_FALSE(h.plan.usegui);
  }
}

TEST(CommandLine, InvalidRunTypeWithSecondArgumentSaysNothingOfIt) {
  Harness h({"XYZ", "live"});
  run_main(h.plan, h.ctx, WindowRunner());
  ASSERT_EQ(h.lines.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(h.lines.begin() + 1, h.lines.begin() + 8), invalid_run_type_lines("xyz"));
  EXPECT_EQ(h.lines[8], "CanRun = False");
  EXPECT_EQ(h.lines[9], "Processing cannot continue as incorrect parameters provided ");
  EXPECT_TRUE(h.messages.error_reported());
}

}  // namespace
}  // namespace quarrow::control
