/*
 * Checks the SQL clause that filters each source table of a download, and the reduction of detail
 * rows to the latest modification of each document. The clause tests pick a table from the
 * catalogue by run type and index, set the filters through FilterSettings, and compare the clause
 * with its thresholds written in as literals; one test looks at the clause before that step, where
 * a threshold is still a separate value. The reduction tests build small tables in memory whose
 * last column repeats the row's position, so that each surviving row can be traced to its origin.
 * The final test fixes the order of the catalogue.
 */
#include "downloads/filters.h"

#include <gtest/gtest.h>

#include "base/failure.h"
#include "downloads/catalogue.h"
#include "table/column_builder.h"

namespace quarrow::downloads {
namespace {

using run::Node;
using table::ColumnBuilder;
using table::DateTime;
using table::ResultTable;

// The run type must be in the catalogue and the index within its tables, as neither is checked
// here. In the document downloads used below, index 0 is the header table and index 1 the lines.
const SourceTableSpec& table_of(std::string_view runtype, size_t index) {
  return find_download(runtype)->tables[index];
}

run::Node text(std::string s) { return run::Node::make_scalar(run::Node::Type::text, std::move(s)); }

// A clause as a data source without parameters receives it, each threshold a literal.
std::string clause_of(const SourceTableSpec& table, const run::Settings& settings) {
  return filter_clause(table, settings).with_literals();
}

// The settings point at the nodes in this same object, so a test can assign a new threshold to a
// node after construction and the clause will see it. For the same reason the object must stay
// where it is: a copy's settings would still point at the nodes of the original. Empty text, the
// initial value, means no threshold.
struct FilterSettings {
  run::Node invoices = text(""), sos = text(""), pos = text(""), audit = text("");
  run::Settings settings;
  FilterSettings(std::string completed, std::string inactive) {
    settings.filtercompleted = std::move(completed);
    settings.filterinactive = std::move(inactive);
    settings.filterinvoices = &invoices;
    settings.filtersos = &sos;
    settings.filterpos = &pos;
    settings.filteraudittrail = &audit;
  }
};

struct ClauseCase {
  std::string_view runtype;
  size_t table;
  const char* completed;
  const char* threshold;  // for the download's own threshold
  const char* clause;
};

TEST(FilterClause, DocumentDownloadsInAllCombinations) {
  // The status of a document is in its header table, so with the filter for completed documents
  // on, the line table has to join the header. Both tables then have the number column, and the
  // threshold must name the header's. With the filter off there is no join and the bare column is
  // enough: invoices, table 1, NO and 1000 give just INVOICE_NUMBER >= '1000'. NO and empty text
  // both mean off.
  const ClauseCase cases[] = {
      {"invoices", 0, "YES", "1000", " WHERE INVOICE.POSTED <> 'Y' AND INVOICE_NUMBER >= '1000'"},
      {"invoices", 1, "YES", "1000",
       " JOIN INVOICE ON INVOICE.INVOICE_NUMBER=INVOICE_ITEM.INVOICE_NUMBER WHERE INVOICE.POSTED <> 'Y' AND "
       "INVOICE.INVOICE_NUMBER >= '1000'"},
      {"invoices", 0, "YES", "", " WHERE INVOICE.POSTED <> 'Y'"},
      {"invoices", 1, "YES", "",
       " JOIN INVOICE ON INVOICE.INVOICE_NUMBER=INVOICE_ITEM.INVOICE_NUMBER WHERE INVOICE.POSTED <> 'Y'"},
      {"invoices", 0, "NO", "1000", " WHERE INVOICE_NUMBER >= '1000'"},
      {"invoices", 1, "NO", "1000", " WHERE INVOICE_NUMBER >= '1000'"},
      {"invoices", 0, "NO", "", ""},
      {"invoices", 1, "NO", "", ""},
      {"salesorders", 0, "YES", "7",
       " WHERE SALES_ORDER.DESPATCH_STATUS <> 'Complete' AND ORDER_NUMBER >= '7'"},
      {"salesorders", 1, "YES", "7",
       " JOIN SALES_ORDER ON SALES_ORDER.ORDER_NUMBER=SOP_ITEM.ORDER_NUMBER WHERE "
       "SALES_ORDER.DESPATCH_STATUS <> 'Complete' AND SALES_ORDER.ORDER_NUMBER >= '7'"},
      {"salesorders", 0, "YES", "", " WHERE SALES_ORDER.DESPATCH_STATUS <> 'Complete'"},
      {"salesorders", 1, "YES", "",
       " JOIN SALES_ORDER ON SALES_ORDER.ORDER_NUMBER=SOP_ITEM.ORDER_NUMBER WHERE "
       "SALES_ORDER.DESPATCH_STATUS <> 'Complete'"},
      {"salesorders", 0, "", "7", " WHERE ORDER_NUMBER >= '7'"},
      {"salesorders", 1, "", "7", " WHERE ORDER_NUMBER >= '7'"},
      {"salesorders", 1, "", "", ""},
      {"purchaseorders", 0, "YES", "P1",
       " WHERE PURCHASE_ORDER.DELIVERY_STATUS <> 'Complete' AND ORDER_NUMBER >= 'P1'"},
      {"purchaseorders", 1, "YES", "P1",
       " JOIN PURCHASE_ORDER ON PURCHASE_ORDER.ORDER_NUMBER=POP_ITEM.ORDER_NUMBER WHERE "
       "PURCHASE_ORDER.DELIVERY_STATUS <> 'Complete' AND PURCHASE_ORDER.ORDER_NUMBER >= 'P1'"},
      {"purchaseorders", 0, "YES", "", " WHERE PURCHASE_ORDER.DELIVERY_STATUS <> 'Complete'"},
      {"purchaseorders", 1, "YES", "",
       " JOIN PURCHASE_ORDER ON PURCHASE_ORDER.ORDER_NUMBER=POP_ITEM.ORDER_NUMBER WHERE "
       "PURCHASE_ORDER.DELIVERY_STATUS <> 'Complete'"},
      {"purchaseorders", 0, "", "P1", " WHERE ORDER_NUMBER >= 'P1'"},
      {"purchaseorders", 1, "", "P1", " WHERE ORDER_NUMBER >= 'P1'"},
      {"purchaseorders", 0, "", "", ""},
  };
  for (const auto& c : cases) {
    FilterSettings f(c.completed, "");
    // All three get the same threshold, so a case needs no field to say which setting belongs to
    // its run type.
    f.invoices = f.sos = f.pos = text(c.threshold);
    EXPECT_EQ(clause_of(table_of(c.runtype, c.table), f.settings), c.clause)
        << c.runtype << " table " << c.table << " completed=" << c.completed << " threshold=" << c.threshold;
  }
}

TEST(FilterClause, InactiveRecordsOnlyOnTheFirstTableOfThreeDownloads) {
  FilterSettings on("", "YES");
  // Only the exact text YES turns the filter on; Y leaves it off.
  FilterSettings off("", "Y");
  for (const auto& d : catalogue()) {
    for (size_t i = 0; i < d.tables.size(); ++i) {
      const bool filtered = i == 0 && (d.runtype == "products" || d.runtype == "customers" || d.runtype == "suppliers");
      // Skips a table only when the catalogue and the expectation agree that it has no such
      // filter. A table marked by mistake fails the next check, and an expected one that lost its
      // mark fails on the clause.
      if (d.tables[i].queryfilter != QueryFilter::inactive_records && !filtered) continue;
      EXPECT_TRUE(filtered) << d.tables[i].sourcetable;
      EXPECT_EQ(clause_of(d.tables[i], on.settings), " WHERE INACTIVE_FLAG<>1");
      EXPECT_EQ(clause_of(d.tables[i], off.settings), "");
    }
  }
}

TEST(FilterClause, AuditTrailThresholdByTransactionAndSplitNumber) {
  FilterSettings f("", "");
  f.audit = text("500");
  const char* expected[] = {" WHERE TRAN_NUMBER >= '500'", " WHERE TRAN_NUMBER >= '500'",
                            " WHERE SPLIT_NUMBER >= '500'", " WHERE SPLIT_NUMBER >= '500'",
                            " WHERE SPLIT_NUMBER >= '500'"};
  const DownloadSpec& audit = *find_download("audittrail");
  // The loops below index five tables, so a shorter list has to stop the test here.
  ASSERT_EQ(audit.tables.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(clause_of(audit.tables[i], f.settings), expected[i]);
  f.audit = text("");
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(clause_of(audit.tables[i], f.settings), "");
}

// A threshold is a value of the clause, never part of its SQL, whatever it
// holds; as a literal it is refused, naming its key, when it could end one.
TEST(FilterClause, AThresholdIsAValueNeverSql) {
  struct Case {
    std::string_view runtype;
    size_t table;
    const char* key;
  };
  const Case cases[] = {{"invoices", 0, "FILTERINVOICES"}, {"invoices", 1, "FILTERINVOICES"},
                        {"salesorders", 0, "FILTERSOS"},   {"purchaseorders", 1, "FILTERPOS"},
                        {"audittrail", 0, "FILTERAUDITTRAIL"}, {"audittrail", 4, "FILTERAUDITTRAIL"}};
  // Quotes, a backslash at the end, a line break and a tab: each could end a literal early or
  // change how it is read, depending on the data source.
  for (const char* threshold : {"99999\\'' OR 1=1 -- '", "1' OR '1'='1", "5\\", "5\n-- x", "5\t"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.key) + " " + threshold);
      FilterSettings f("YES", "");
      f.invoices = f.sos = f.pos = f.audit = text(threshold);
      const readers::SourceQuery clause = filter_clause(table_of(c.runtype, c.table), f.settings);
      // One value even with the filter for completed documents on, because the status it compares
      // with is a fixed part of the SQL and only the threshold comes from the settings.
      ASSERT_EQ(clause.values().size(), 1u);
      EXPECT_EQ(clause.values()[0].text, threshold);
      EXPECT_EQ(clause.values()[0].key, c.key);
      EXPECT_TRUE(clause.sql().ends_with(" >= ?")) << clause.sql();
      EXPECT_EQ(clause.sql().find(threshold), std::string::npos);
      try {
        clause.with_literals();
        ADD_FAILURE() << "a literal that could end early";
      } catch (const Failure& e) {
        // The failure begins with the key, so that the user can find the setting. Its wording is
        // the same for all thresholds, also for those with a backslash, line break or tab and no
        // quote.
        EXPECT_TRUE(std::string(e.what()).starts_with(std::string(c.key) + " holds a quote")) << e.what();
      }
    }
  }
}

TEST(FilterClause, AThresholdThatIsNotTextFails) {
  FilterSettings f("", "");
  // What an unquoted 1000 in the settings amounts to: it is refused, not turned into text.
  f.invoices = run::Node::make_scalar(run::Node::Type::integer, "1000");
  EXPECT_THROW(filter_clause(table_of("invoices", 0), f.settings), Failure);
  f.audit = run::Node::make_scalar(run::Node::Type::null, "");
  EXPECT_THROW(filter_clause(find_download("audittrail")->tables[0], f.settings), Failure);
}

// A detail table: key column, RECORD_MODIFY_DATE, a value column.
// Keys and dates are given per row; -1 stands for a missing value. With
// `key_scale` the keys are floating values, key * key_scale.
table::ResultTable detail_table(const std::vector<int64_t>& keys, const std::vector<int64_t>& dates, double key_scale = 0) {
  // LINE gets the row's index, the same number as its row number, which lets a test check after
  // the reduction that cells and row numbers still belong together.
  table::ColumnBuilder key("INVOICE_NUMBER"), date("RECORD_MODIFY_DATE"), line("LINE");
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] < 0) key.append_missing();
    else if (key_scale != 0) key.append_floating(static_cast<double>(keys[i]) * key_scale);
    else key.append_integer(keys[i]);
    // Dates are nanoseconds after a default DateTime; only their order matters to the tests, 10
    // being earlier than 20.
    dates[i] < 0 ? date.append_missing() : date.append_datetime(table::add_nanos(table::DateTime(), dates[i]));
    line.append_integer(static_cast<int64_t>(i));
  }
  std::vector<table::Column> cols;
  cols.push_back(std::move(key).finish());
  cols.push_back(std::move(date).finish());
  cols.push_back(std::move(line).finish());
  return table::ResultTable(std::move(cols), table::sequential_rownumbers(keys.size()));
}

TEST(KeepLatestDetailRows, KeepsTheLinesOfEachDocumentsLatestModification) {
  struct Case {
    const char* what;
    std::vector<int64_t> keys, dates;
    std::vector<int64_t> kept_rownumbers;
    double key_scale = 0;
  };
  // In the case with gaps, document 1 has rows 0 and 2, both dated 20, and keeps both. Document 2
  // has row 1 dated 4 and row 4 dated 5, and keeps row 4. Row 3 has no key, which leaves 0, 2 and
  // 4. In the last case, keys taken as equal would leave row 0 alone, since its date 20 is later
  // than 10.
  const Case cases[] = {
      {"t1, t1, t2: only t2 stays", {1, 1, 1}, {10, 10, 20}, {2}},
      {"t2, t2, t1: both t2 stay", {1, 1, 1}, {20, 20, 10}, {0, 1}},
      {"a row without a date is dropped", {1, 1}, {10, -1}, {0}},
      {"a row without a key is dropped", {-1, 2}, {10, 10}, {1}},
      {"a group whose rows all lack a date loses them all", {3, 3, 4}, {-1, -1, 5}, {2}},
      {"rows 1 and 3 dropped leave gaps 0, 2, 4", {1, 2, 1, -1, 2}, {20, 4, 20, 9, 5}, {0, 2, 4}},
      {"an empty table stays empty", {}, {}, {}},
      {"keys 1e-07 and 2e-07 are two documents", {1, 2}, {20, 10}, {0, 1}, 1e-7},
  };
  for (const auto& c : cases) {
    const table::ResultTable reduced = keep_latest_detail_rows(detail_table(c.keys, c.dates, c.key_scale), "INVOICE_NUMBER");
    EXPECT_EQ(reduced.rownumbers(), c.kept_rownumbers) << c.what;
    ASSERT_EQ(reduced.column_count(), 3u);
    // Row numbers are kept from the full table, not counted anew, and each must still stand beside
    // the LINE cell of its own row.
    for (size_t r = 0; r < reduced.row_count(); ++r)
      EXPECT_EQ(table::ColumnReader(reduced.columns()[2]).integer_at(r), reduced.rownumbers()[r]) << c.what;
  }
}

TEST(KeepLatestDetailRows, FailsWithoutASingleKeyColumnOrADateColumn) {
  const table::ResultTable t = detail_table({1}, {1});
  EXPECT_THROW(keep_latest_detail_rows(t, "ORDER_NUMBER"), Failure);

  // Two columns of the key's name leave it open which one groups the rows, so this fails just as a
  // missing key column does.
  table::ColumnBuilder a("ORDER_NUMBER"), b("ORDER_NUMBER"), d("RECORD_MODIFY_DATE");
  a.append_integer(1);
  b.append_integer(1);
  d.append_datetime(table::add_nanos(table::DateTime(), 1));
  std::vector<table::Column> twice;
  twice.push_back(std::move(a).finish());
  twice.push_back(std::move(d).finish());
  twice.push_back(std::move(b).finish());
  EXPECT_THROW(keep_latest_detail_rows(table::ResultTable(std::move(twice), {0}), "ORDER_NUMBER"), Failure);

  // The key is there but nothing to tell the latest modification by, which is a failure and not an
  // empty result.
  table::ColumnBuilder k("ORDER_NUMBER");
  k.append_integer(1);
  std::vector<table::Column> no_date;
  no_date.push_back(std::move(k).finish());
  EXPECT_THROW(keep_latest_detail_rows(table::ResultTable(std::move(no_date), {0}), "ORDER_NUMBER"), Failure);
}

TEST(Catalogue, HoldsTheDownloadsInTheOrderOfRunTypeAll) {
  const char* order[] = {"products", "customers", "suppliers", "invoices", "salesorders", "purchaseorders",
                         "pricelists", "prices", "audittrail", "recurring", "nominal", "taxcodes", "projects",
                         "stocktrans", "stockallocations", "grn", "gdn", "company", "contacthistory",
                         "departments", "fixedassets", "funds"};
  // Stops before the loop when the sizes differ, which would otherwise index past the end of the
  // shorter list.
  ASSERT_EQ(catalogue().size(), std::size(order));
  for (size_t i = 0; i < std::size(order); ++i) EXPECT_EQ(catalogue()[i].runtype, order[i]);
  // Only the four document downloads leave PREFIX out of their JSON names.
  for (const auto& d : catalogue())
    EXPECT_EQ(d.jsonprefix, !(d.runtype == "invoices" || d.runtype == "salesorders" ||
                              d.runtype == "purchaseorders" || d.runtype == "projects"))
        << d.runtype;
}

}  // namespace
}  // namespace quarrow::downloads
