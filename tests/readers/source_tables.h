#pragma once
// What the reader tests share: the source tables of the demo company, and
// whether two reads gave the same table.
#include <iterator>
#include <string>

#include "table/result_table.h"

namespace quarrow::readers {

// Every source table that the downloads read.
constexpr const char* kSourceTables[] = {
    "STOCK", "STOCK_ALLOCATION", "STOCK_CAT", "STOCK_COMP", "SALES_LEDGER", "SALES_DEL_ADDR",
    "PURCHASE_LEDGER", "PURCHASE_DEL_ADDR", "INVOICE", "INVOICE_ITEM", "SALES_ORDER", "SOP_ITEM",
    "PURCHASE_ORDER", "POP_ITEM", "PRICE_LIST", "PRICE", "AUDIT_HEADER", "AUDIT_SPLIT", "AUDIT_USAGE",
    "AUDIT_JOURNAL", "AUDIT_VAT", "RECURRING", "NOMINAL_LEDGER", "TAX_CODE", "PROJECT", "PROJECT_ONLY_TRAN",
    "PROJECT_TRAN", "PROJECT_RESOURCE", "PROJECT_COST_CODE", "PROJECT_COST_TYPE", "PROJECT_REVENUE_CODE",
    "PROJECT_BUDGET", "STOCK_TRAN", "GRN_ITEM", "GDN_ITEM", "COMPANY", "COMPANY_DEL_ADDR", "CONTACT_HISTORY",
    "CONTACT_HISTORY_CONTACT_MAJOR_TYPE", "CONTACT_HISTORY_CONTACT_OUTCOME", "CONTACT_HISTORY_CONTACT_TYPE",
    "DEPARTMENT", "FIXED_ASSET", "FIXED_ASSET_CAT", "FUND"};
static_assert(std::size(kSourceTables) == 45);

// Same column names and kinds, row numbers and cells.
inline bool same_tables(const table::ResultTable& a, const table::ResultTable& b) {
  if (a.column_count() != b.column_count() || a.rownumbers() != b.rownumbers()) return false;
  for (size_t c = 0; c < a.column_count(); ++c) {
    const table::Column& x = a.columns()[c];
    const table::Column& y = b.columns()[c];
    if (x.name() != y.name() || x.kind() != y.kind()) return false;
    table::ColumnReader xs(x), ys(y);
    for (size_t r = 0; r < a.row_count(); ++r) {
      const table::Cell p = xs.at(r), q = ys.at(r);
      if (p.type != q.type || p.text != q.text || p.integer != q.integer) return false;
    }
  }
  return true;
}

}  // namespace quarrow::readers
