#include "downloads/catalogue.h"

#include <array>
#include <vector>

#include "downloads/runner.h"

namespace quarrow::downloads {
namespace {

using run::Settings;
using QF = QueryFilter;
using sv = std::string_view;

constexpr const run::RunType* kAll = run::run_type_named("all");

constexpr DocumentShape kInvoices{"INVOICE", "INVOICE_ITEM", "INVOICE_NUMBER", "INVOICE.POSTED <> 'Y'",
                                  "FILTERINVOICES", &run::Settings::filterinvoices};
constexpr DocumentShape kSalesOrders{"SALES_ORDER", "SOP_ITEM", "ORDER_NUMBER",
                                     "SALES_ORDER.DESPATCH_STATUS <> 'Complete'", "FILTERSOS", &run::Settings::filtersos};
constexpr DocumentShape kPurchaseOrders{"PURCHASE_ORDER", "POP_ITEM", "ORDER_NUMBER",
                                        "PURCHASE_ORDER.DELIVERY_STATUS <> 'Complete'", "FILTERPOS", &run::Settings::filterpos};

constexpr SourceTableSpec kProducts[] = {
    {"STOCK", "SageProducts", QF::inactive_records},
    {"STOCK_ALLOCATION", "SageProductsAllocations"},
    {"STOCK_CAT", "SageProductsCat"},
    {"STOCK_COMP", "SageProductsComp"},
};
constexpr SourceTableSpec kCustomers[] = {
    {"SALES_LEDGER", "SageCustomers", QF::inactive_records},
    {"SALES_DEL_ADDR", "SageCustomersDelAddr"},
};
constexpr SourceTableSpec kSuppliers[] = {
    {"PURCHASE_LEDGER", "SageSuppliers", QF::inactive_records},
    {"PURCHASE_DEL_ADDR", "SageSuppliersDelAddr"},
};
constexpr SourceTableSpec kInvoiceTables[] = {
    {"INVOICE", "SageInvoiceHeaders", QF::document_header, &kInvoices, {}, {}, "INVOICE_NUMBER"},
    {"INVOICE_ITEM", "SageInvoiceDetails", QF::document_detail, &kInvoices, "INVOICE_NUMBER", {}, "ITEM_ID"},
};
constexpr SourceTableSpec kSalesOrderTables[] = {
    {"SALES_ORDER", "SageSalesOrderHeaders", QF::document_header, &kSalesOrders, {}, {}, "ORDER_NUMBER"},
    {"SOP_ITEM", "SageSalesOrderDetails", QF::document_detail, &kSalesOrders, "ORDER_NUMBER", {}, "ITEM_ID"},
};
constexpr SourceTableSpec kPurchaseOrderTables[] = {
    {"PURCHASE_ORDER", "SagePurchaseOrderHeaders", QF::document_header, &kPurchaseOrders, {}, {}, "ORDER_NUMBER"},
    {"POP_ITEM", "SagePurchaseOrderDetails", QF::document_detail, &kPurchaseOrders, "ORDER_NUMBER", {}, "ITEM_ID"},
};
constexpr SourceTableSpec kPriceLists[] = {{"PRICE_LIST", "SagePriceLists"}};
constexpr SourceTableSpec kPrices[] = {{"PRICE", "SagePrices"}};
constexpr SourceTableSpec kAuditTrail[] = {
    {"AUDIT_HEADER", "SageAuditHeaders", QF::audit_by_tran, nullptr, {},
     "Cannot insert new Sage Audit Headers: {error}", "TRAN_NUMBER"},
    {"AUDIT_SPLIT", "SageAuditSplits", QF::audit_by_tran, nullptr, {}, "Cannot insert new Sage Audit splits: {error}",
     "SPLIT_NUMBER"},
    {"AUDIT_USAGE", "SageAuditUsage", QF::audit_by_split, nullptr, {}, "Cannot insert new Sage Audit Usage: {error}",
     "USAGE_NUMBER"},
    {"AUDIT_JOURNAL", "SageAuditJournal", QF::audit_by_split, nullptr, {},
     "Cannot insert new Sage Audit Journal: {error}", "JOURNAL_NUMBER"},
    {"AUDIT_VAT", "SageAuditVAT", QF::audit_by_split, nullptr, {}, "Cannot insert new Sage Audit VAT: {error}",
     "VAT_ID"},
};
constexpr SourceTableSpec kRecurring[] = {{"RECURRING", "SageRecurring"}};
constexpr SourceTableSpec kNominal[] = {{"NOMINAL_LEDGER", "SageNominal"}};
constexpr SourceTableSpec kTaxCodes[] = {{"TAX_CODE", "SageTaxCodes"}};
constexpr SourceTableSpec kProjects[] = {
    {"PROJECT", "SageProjects"},
    {"PROJECT_ONLY_TRAN", "SageProjectsOnlyTrans"},
    {"PROJECT_TRAN", "SageProjectsTrans"},
    {"PROJECT_RESOURCE", "SageProjectsResources"},
    {"PROJECT_COST_CODE", "SageProjectsCostCodes"},
    {"PROJECT_COST_TYPE", "SageProjectsCostTypes"},
    {"PROJECT_REVENUE_CODE", "SageProjectsRevenueCodes"},
    {"PROJECT_BUDGET", "SageProjectsBudgets"},
};
constexpr SourceTableSpec kStockTrans[] = {{"STOCK_TRAN", "SageStockTrans", QF::none, nullptr, {}, {}, "TRAN_NUMBER"}};
constexpr SourceTableSpec kStockAllocations[] = {{"STOCK_ALLOCATION", "SageStockAllocations"}};
constexpr SourceTableSpec kGrns[] = {{"GRN_ITEM", "SageGRNs", QF::none, nullptr, {}, {}, "GRN_NUMBER"}};
constexpr SourceTableSpec kGdns[] = {{"GDN_ITEM", "SageGDNs", QF::none, nullptr, {}, {}, "GDN_NUMBER"}};
constexpr SourceTableSpec kCompany[] = {
    {"COMPANY", "SageCompany"},
    {"COMPANY_DEL_ADDR", "SageCompanyDelAddr"},
};
constexpr SourceTableSpec kContacts[] = {
    {"CONTACT_HISTORY", "SageContactHistory"},
    {"CONTACT_HISTORY_CONTACT_MAJOR_TYPE", "SageContactHistoryMajorType"},
    {"CONTACT_HISTORY_CONTACT_OUTCOME", "SageContactHistoryOutcome"},
    {"CONTACT_HISTORY_CONTACT_TYPE", "SageContactHistoryType"},
};
constexpr SourceTableSpec kDepartments[] = {{"DEPARTMENT", "SageDepartments"}};
constexpr SourceTableSpec kFixedAssets[] = {
    {"FIXED_ASSET", "SageFixedAsset"},
    {"FIXED_ASSET_CAT", "SageFixedAssetCategory"},
};
constexpr SourceTableSpec kFunds[] = {{"FUND", "SageFunds"}};

constexpr run::Writer kTabAndXml[] = {run::Writer::tab, run::Writer::xml};
constexpr run::Writer kXmlOnly[] = {run::Writer::xml};
constexpr sv kAuditOrder[] = {"SageAuditHeaders", "SageAuditSplits", "SageAuditJournal", "SageAuditVAT",
                              "SageAuditUsage"};
constexpr sv kProjectsOrder[] = {"SageProjects",          "SageProjectsOnlyTrans",    "SageProjectsTrans",
                                 "SageProjectsResources", "SageProjectsCostTypes",    "SageProjectsCostCodes",
                                 "SageProjectsRevenueCodes", "SageProjectsBudgets"};
constexpr WriteOrder kAuditWriteOrders[] = {{kTabAndXml, kAuditOrder}};
constexpr WriteOrder kProjectsWriteOrders[] = {{kXmlOnly, kProjectsOrder}};

constexpr WorkbookReport kPerSheet = WorkbookReport::per_sheet;
constexpr WorkbookReport kFileOnly = WorkbookReport::file_only;

// operation, runtype, start message, tables, workbook, report, JSON with PREFIX,
// write orders, table errors, count, completion message, error message.
constexpr std::array<DownloadSpec, 22> kCatalogue{{
    {"sage_download_products", "products", "Sage Product download starting...", kProducts, "SageProducts",
     kPerSheet, true, {}, false, 1,
     "Sage Product download complete. Processed {SageProducts} product, {SageProductsAllocations} allocation, "
     "{SageProductsCat} category records and {SageProductsComp} component records.",
     "Cannot insert new Sage Products:  : {error}"},
    {"sage_download_customers", "customers", "Sage Customer download starting...", kCustomers, "SageCustomers",
     kPerSheet, true, {}, false, 1,
     "Sage Customer download complete. Processed {SageCustomers} customer and {SageCustomersDelAddr} DelAddr "
     "records.",
     "Cannot insert new Sage Customers: {error}"},
    {"sage_download_suppliers", "suppliers", "Sage Supplier download starting...", kSuppliers, "SageSuppliers",
     kPerSheet, true, {}, false, 1,
     "Sage Supplier download complete. Processed {SageSuppliers} supplier and {SageSuppliersDelAddr} deladdr "
     "records.",
     "Cannot insert new Sage Suppliers: {error}"},
    {"sage_download_invoices", "invoices", "Sage Invoice download starting...", kInvoiceTables, "SageInvoices",
     kPerSheet, false, {}, false, 2,
     "Sage Invoice download complete. Processed {SageInvoiceHeaders} headers and {SageInvoiceDetails} detail "
     "lines.",
     "Cannot insert new Sage Invoices: {error}"},
    {"sage_download_sales_orders", "salesorders", "Sage Sales Order download starting...", kSalesOrderTables,
     "SageSalesOrders", kPerSheet, false, {}, false, 2,
     "Sage Sales Order download complete. Processed {SageSalesOrderHeaders} headers and {SageSalesOrderDetails} "
     "detail lines.",
     "Cannot insert new Sage Sales Orders: {error}"},
    {"sage_download_purchase_orders", "purchaseorders", "Sage Purchase Order download starting...",
     kPurchaseOrderTables, "SagePurchaseOrders", kPerSheet, false, {}, false, 2,
     "Sage Purchase Order download complete. Processed {SagePurchaseOrderHeaders} headers and "
     "{SagePurchaseOrderDetails} detail lines.",
     "Cannot insert new Sage Purchase Orders: {error}"},
    {"sage_download_price_lists", "pricelists", "Sage Price List download starting...", kPriceLists,
     "SagePriceLists", kFileOnly, true, {}, false, 1, "Sage Price List download complete. Processed {count} records.",
     "Cannot insert new Sage Price Lists: {error}"},
    {"sage_download_prices", "prices", "Sage Price download starting...", kPrices, "SagePrices", kFileOnly, true, {},
     false, 1, "Sage Price download complete. Processed {count} records.", "Cannot insert new Sage Prices: {error}"},
    {"sage_download_audit_trail", "audittrail", "Sage Audit Trail download starting...", kAuditTrail,
     "SageAuditTrail", kPerSheet, true, kAuditWriteOrders, true, 3,
     "Sage Audit Trail download complete. Processed {SageAuditHeaders} headers, {SageAuditSplits} detail lines, "
     "{SageAuditUsage} usage lines, {SageAuditJournal} journal lines and {SageAuditVAT} VAT lines.",
     "Cannot insert new Sage Audit Trails: {error}"},
    {"sage_download_recurring", "recurring", "Sage Recurring download starting...", kRecurring, "SageRecurring",
     kPerSheet, true, {}, false, 1, "Sage Recurring download complete. Processed {count} records.",
     "Cannot insert new Sage Recurring: {error}"},
    {"sage_download_nominal", "nominal", "Sage Nominal download starting...", kNominal, "SageNominal", kPerSheet,
     true, {}, false, 1, "Sage Nominal download complete. Processed {count} records.",
     "Cannot insert new Sage Nominal: {error}"},
    {"sage_download_tax_codes", "taxcodes", "Sage TaxCodes download starting...", kTaxCodes, "SageTaxCodes",
     kPerSheet, true, {}, false, 1, "Sage TaxCodes download complete. Processed {count} records.",
     "Cannot insert new Sage TaxCodes: {error}"},
    {"sage_download_projects", "projects", "Sage Projects download starting...", kProjects, "SageProjects",
     kPerSheet, false, kProjectsWriteOrders, false, 8,
     "Sage Projects download complete. Processed {SageProjects} projects, {SageProjectsOnlyTrans} project only "
     "transactions, {SageProjectsTrans} project transactions, {SageProjectsResources} project resources, "
     "{SageProjectsRevenueCodes} project revenue codes, {SageProjectsCostCodes} project cost codes, "
     "{SageProjectsCostTypes} project cost types and {SageProjectsBudgets} project budgets.",
     "Cannot insert new Sage Projects: {error}"},
    {"sage_download_stock_trans", "stocktrans", "Sage Stock Trans download starting...", kStockTrans,
     "SageStockTrans", kPerSheet, true, {}, false, 1, "Sage Stock Trans download complete. Processed {count} records.",
     "Cannot insert new Sage Stock Trans: {error}"},
    {"sage_download_stock_allocations", "stockallocations", "Sage Stock Allocations download starting...",
     kStockAllocations, "SageStockAllocations", kPerSheet, true, {}, false, 1,
     "Sage Stock Allocations download complete. Processed {count} records.",
     "Cannot insert new Sage Stock Allocations: {error}"},
    {"sage_download_grns", "grn", "Sage GRNs download starting...", kGrns, "SageGRNs", kPerSheet, true, {}, false, 1,
     "Sage GRNs download complete. Processed {count} records.", "Cannot insert new Sage GRNs: {error}"},
    {"sage_download_gdns", "gdn", "Sage GDNs download starting...", kGdns, "SageGDNs", kPerSheet, true, {}, false, 1,
     "Sage GDNs download complete. Processed {count} records.", "Cannot insert new Sage GDNs: {error}"},
    {"sage_download_company", "company", "Sage Company download starting...", kCompany, "SageCompany", kPerSheet,
     true, {}, false, 1, "Sage Company download complete. Processed {SageCompany} records.",
     "Cannot insert new Sage Company data: {error}"},
    {"sage_download_contacts", "contacthistory", "Sage  History download starting...", kContacts,
     "SageContactHistory", kPerSheet, true, {}, false, 1,
     "Sage Contact History download complete. Processed {SageContactHistory} records.",
     "Cannot insert new Sage Contact History: {error}"},
    {"sage_download_departments", "departments", "Sage Departments download starting...", kDepartments,
     "SageDepartments", kPerSheet, true, {}, false, 1, "Sage Departments download complete. Processed {count} records.",
     "Cannot insert new Sage Departments: {error}"},
    {"sage_download_fixed_assets", "fixedassets", "Sage FixedAsset download starting...", kFixedAssets,
     "SageFixedAsset", kPerSheet, true, {}, false, 1,
     "Sage Fixed Assets download complete. Processed {SageFixedAsset} Assets and {SageFixedAssetCategory} category "
     "records.",
     "Cannot insert new Sage Fixed Assets data: {error}"},
    {"sage_download_funds", "funds", "Sage Funds download starting...", kFunds, "SageFunds", kPerSheet, true, {},
     false, 1, "Sage Funds download complete. Processed {count} records.", "Cannot insert new Sage Funds: {error}"},
}};

constexpr bool unique_runtypes() {
  for (size_t i = 0; i < kCatalogue.size(); ++i)
    for (size_t j = i + 1; j < kCatalogue.size(); ++j)
      if (kCatalogue[i].runtype == kCatalogue[j].runtype || kCatalogue[i].operation == kCatalogue[j].operation)
        return false;
  return true;
}
static_assert(unique_runtypes(), "every download has its own run type and operation");

// Each download's run type is in the run-type table, and every download run
// type of the table but "all" has its download.
constexpr bool runtypes_in_table() {
  for (const auto& d : kCatalogue) {
    const run::RunType* t = run::run_type_named(d.runtype);
    if (!t || t->action != run::RunAction::downloads || t->word == "all") return false;
  }
  size_t downloads = 0;
  for (const auto& t : run::kRunTypes) downloads += t.action == run::RunAction::downloads && t.word != "all";
  return downloads == kCatalogue.size();
}
static_assert(runtypes_in_table(), "the catalogue and the run-type table name the same downloads");

constexpr int total_count() {
  int n = 0;
  for (const auto& d : kCatalogue) n += d.countincrement;
  return n;
}
static_assert(total_count() == 34, "a complete run of all downloads counts 34 exports");

}  // namespace

std::span<const DownloadSpec> catalogue() { return kCatalogue; }

const DownloadSpec* find_download(std::string_view runtype) {
  for (const auto& d : kCatalogue)
    if (d.runtype == runtype) return &d;
  return nullptr;
}

void run_downloads_of(run::RunContext& ctx, const run::RunType& runtype) {
  if (runtype.action != run::RunAction::downloads) return;
  std::vector<const DownloadSpec*> downloads;
  if (&runtype == kAll) {
    for (const auto& d : kCatalogue) downloads.push_back(&d);
  } else if (const DownloadSpec* d = find_download(runtype.word)) {
    downloads.push_back(d);
  }
  run_downloads(ctx, downloads);
}

}  // namespace quarrow::downloads
