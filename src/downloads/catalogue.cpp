#include "downloads/catalogue.h"

#include <array>
#include <vector>

#include "downloads/runner.h"

namespace quarrow::downloads {
namespace {

using run::Settings;
using QF = QueryFilter;
using sv = std::string_view;

// Points at the run-type table's own entry, found at compile time. run_downloads_of compares
// addresses with it, not words.
constexpr const run::RunType* kAll = run::run_type_named("all");

constexpr DocumentShape kInvoices{"INVOICE", "INVOICE_ITEM", "INVOICE_NUMBER", "INVOICE.POSTED <> 'Y'",
                                  "FILTERINVOICES", &run::Settings::filterinvoices};
// The key has the same name in SALES_ORDER and SOP_ITEM, as the join in document_clause requires:
// it writes SALES_ORDER.ORDER_NUMBER=SOP_ITEM.ORDER_NUMBER from this single key.
constexpr DocumentShape kSalesOrders{"SALES_ORDER", "SOP_ITEM", "ORDER_NUMBER",
                                     "SALES_ORDER.DESPATCH_STATUS <> 'Complete'", "FILTERSOS", &run::Settings::filtersos};
// Shares the key name ORDER_NUMBER with the sales orders but has its own threshold, FILTERPOS, so
// the two downloads can start from different numbers.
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
    {.sourcetable = "INVOICE", .outputname = "SageInvoiceHeaders", .queryfilter = QF::document_header,
     .document = &kInvoices, .splitkey = "INVOICE_NUMBER"},
    {.sourcetable = "INVOICE_ITEM", .outputname = "SageInvoiceDetails", .queryfilter = QF::document_detail,
     .document = &kInvoices, .detailreduction = "INVOICE_NUMBER", .splitkey = "ITEM_ID",
     .splitfallback = "INVOICE_NUMBER"},
};
constexpr SourceTableSpec kSalesOrderTables[] = {
    {.sourcetable = "SALES_ORDER", .outputname = "SageSalesOrderHeaders", .queryfilter = QF::document_header,
     .document = &kSalesOrders, .splitkey = "ORDER_NUMBER"},
    {.sourcetable = "SOP_ITEM", .outputname = "SageSalesOrderDetails", .queryfilter = QF::document_detail,
     .document = &kSalesOrders, .detailreduction = "ORDER_NUMBER", .splitkey = "ITEM_ID",
     .splitfallback = "ORDER_NUMBER"},
};
constexpr SourceTableSpec kPurchaseOrderTables[] = {
    {.sourcetable = "PURCHASE_ORDER", .outputname = "SagePurchaseOrderHeaders", .queryfilter = QF::document_header,
     .document = &kPurchaseOrders, .splitkey = "ORDER_NUMBER"},
    {.sourcetable = "POP_ITEM", .outputname = "SagePurchaseOrderDetails", .queryfilter = QF::document_detail,
     .document = &kPurchaseOrders, .detailreduction = "ORDER_NUMBER", .splitkey = "ITEM_ID",
     .splitfallback = "ORDER_NUMBER"},
};
constexpr SourceTableSpec kPriceLists[] = {{"PRICE_LIST", "SagePriceLists"}};
constexpr SourceTableSpec kPrices[] = {{"PRICE", "SagePrices"}};
constexpr SourceTableSpec kAuditTrail[] = {
    {.sourcetable = "AUDIT_HEADER", .outputname = "SageAuditHeaders", .queryfilter = QF::audit_by_tran,
     .tableerrormessage = "Cannot insert new Sage Audit Headers: {error}", .splitkey = "TRAN_NUMBER"},
    {.sourcetable = "AUDIT_SPLIT", .outputname = "SageAuditSplits", .queryfilter = QF::audit_by_tran,
     .tableerrormessage = "Cannot insert new Sage Audit splits: {error}", .splitkey = "SPLIT_NUMBER",
     .splitfallback = "TRAN_NUMBER"},
    {.sourcetable = "AUDIT_USAGE", .outputname = "SageAuditUsage", .queryfilter = QF::audit_by_split,
     .tableerrormessage = "Cannot insert new Sage Audit Usage: {error}", .splitkey = "USAGE_NUMBER"},
    {.sourcetable = "AUDIT_JOURNAL", .outputname = "SageAuditJournal", .queryfilter = QF::audit_by_split,
     .tableerrormessage = "Cannot insert new Sage Audit Journal: {error}", .splitkey = "JOURNAL_NUMBER"},
    {.sourcetable = "AUDIT_VAT", .outputname = "SageAuditVAT", .queryfilter = QF::audit_by_split,
     .tableerrormessage = "Cannot insert new Sage Audit VAT: {error}", .splitkey = "VAT_ID",
     .splitfallback = "SPLIT_NUMBER"},
};
constexpr SourceTableSpec kRecurring[] = {{"RECURRING", "SageRecurring"}};
constexpr SourceTableSpec kNominal[] = {{"NOMINAL_LEDGER", "SageNominal"}};
constexpr SourceTableSpec kTaxCodes[] = {{"TAX_CODE", "SageTaxCodes"}};
// This order is also the read order. kProjectsOrder repeats these output names for the XML writer,
// so a table added or renamed here has to be changed there too.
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
// Designated initialisers let splitkey be set while the filter, document and message members in
// between keep their defaults.
constexpr SourceTableSpec kStockTrans[] = {
    {.sourcetable = "STOCK_TRAN", .outputname = "SageStockTrans", .splitkey = "TRAN_NUMBER"}};
// Reads the same source table as the second entry of kProducts but under another output name,
// which keeps the two results apart. As the source table is also the key under SQLQUERIES, both
// share that key.
constexpr SourceTableSpec kStockAllocations[] = {{"STOCK_ALLOCATION", "SageStockAllocations"}};
// The split key need not be unique. part_queries drops a repeated start and cuts with >= and <, so
// rows with the same GRN_NUMBER always fall into one part.
constexpr SourceTableSpec kGrns[] = {{.sourcetable = "GRN_ITEM", .outputname = "SageGRNs", .splitkey = "GRN_NUMBER"}};
// GDN_NUMBER follows the same rule as GRN_NUMBER: what a divided read needs is whole numbers
// arriving in ascending order, not distinct ones.
constexpr SourceTableSpec kGdns[] = {{.sourcetable = "GDN_ITEM", .outputname = "SageGDNs", .splitkey = "GDN_NUMBER"}};
constexpr SourceTableSpec kCompany[] = {
    {"COMPANY", "SageCompany"},
    {"COMPANY_DEL_ADDR", "SageCompanyDelAddr"},
};
// The first table is the one whose count the completion message reports; the three others are read
// and written beside it.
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

// The writers that a write order applies to. Any writer not listed keeps the order of the
// download's tables.
constexpr run::Writer kTabAndXml[] = {run::Writer::tab, run::Writer::xml};
constexpr run::Writer kXmlOnly[] = {run::Writer::xml};
// Differs from kAuditTrail in one point: SageAuditUsage moves from third place to last, after the
// journal and VAT tables. The names must match the outputname values there exactly; no check in
// this file compares them.
constexpr sv kAuditOrder[] = {"SageAuditHeaders", "SageAuditSplits", "SageAuditJournal", "SageAuditVAT",
                              "SageAuditUsage"};
// Same as kProjects except that cost types come before cost codes.
constexpr sv kProjectsOrder[] = {"SageProjects",          "SageProjectsOnlyTrans",    "SageProjectsTrans",
                                 "SageProjectsResources", "SageProjectsCostTypes",    "SageProjectsCostCodes",
                                 "SageProjectsRevenueCodes", "SageProjectsBudgets"};
// Tab and XML output of the audit trail use the changed order.
constexpr WriteOrder kAuditWriteOrders[] = {{kTabAndXml, kAuditOrder}};
// For projects only XML does; tab output keeps the read order.
constexpr WriteOrder kProjectsWriteOrders[] = {{kXmlOnly, kProjectsOrder}};

// The order here is the order in which run type "all" carries the downloads out. Entries with a
// single table use {count} in their completion message, those with several name the outputname
// whose count they want, so renaming an output means changing the message as well. countincrement
// is not the number of tables: products has four and counts 1, the audit trail has five and counts
// 3. A new download needs the array size, the run-type table and the total of 34 below changed
// with it.
constexpr std::array<DownloadSpec, 22> kCatalogue{{
    {.runtype = "products",
     .startmessage = "Sage Product download starting...",
     .tables = kProducts,
     .workbookname = "SageProducts",
     .completionmessage = "Sage Product download complete. Processed {SageProducts} product, "
                          "{SageProductsAllocations} allocation, {SageProductsCat} category records and "
                          "{SageProductsComp} component records.",
     .errormessage = "Cannot insert new Sage Products:  : {error}"},
    {.runtype = "customers",
     .startmessage = "Sage Customer download starting...",
     .tables = kCustomers,
     .workbookname = "SageCustomers",
     .completionmessage = "Sage Customer download complete. Processed {SageCustomers} customer and "
                          "{SageCustomersDelAddr} DelAddr records.",
     .errormessage = "Cannot insert new Sage Customers: {error}"},
    {.runtype = "suppliers",
     .startmessage = "Sage Supplier download starting...",
     .tables = kSuppliers,
     .workbookname = "SageSuppliers",
     .completionmessage = "Sage Supplier download complete. Processed {SageSuppliers} supplier and "
                          "{SageSuppliersDelAddr} deladdr records.",
     .errormessage = "Cannot insert new Sage Suppliers: {error}"},
    {.runtype = "invoices",
     .startmessage = "Sage Invoice download starting...",
     .tables = kInvoiceTables,
     .workbookname = "SageInvoices",
     .jsonprefix = false,
     .countincrement = 2,
     .completionmessage = "Sage Invoice download complete. Processed {SageInvoiceHeaders} headers and "
                          "{SageInvoiceDetails} detail lines.",
     .errormessage = "Cannot insert new Sage Invoices: {error}"},
    {.runtype = "salesorders",
     .startmessage = "Sage Sales Order download starting...",
     .tables = kSalesOrderTables,
     .workbookname = "SageSalesOrders",
     .jsonprefix = false,
     .countincrement = 2,
     .completionmessage = "Sage Sales Order download complete. Processed {SageSalesOrderHeaders} headers and "
                          "{SageSalesOrderDetails} detail lines.",
     .errormessage = "Cannot insert new Sage Sales Orders: {error}"},
    {.runtype = "purchaseorders",
     .startmessage = "Sage Purchase Order download starting...",
     .tables = kPurchaseOrderTables,
     .workbookname = "SagePurchaseOrders",
     .jsonprefix = false,
     .countincrement = 2,
     .completionmessage = "Sage Purchase Order download complete. Processed {SagePurchaseOrderHeaders} headers and "
                          "{SagePurchaseOrderDetails} detail lines.",
     .errormessage = "Cannot insert new Sage Purchase Orders: {error}"},
    {.runtype = "pricelists",
     .startmessage = "Sage Price List download starting...",
     .tables = kPriceLists,
     .workbookname = "SagePriceLists",
     .workbookreport = WorkbookReport::file_only,
     .completionmessage = "Sage Price List download complete. Processed {count} records.",
     .errormessage = "Cannot insert new Sage Price Lists: {error}"},
    {.runtype = "prices",
     .startmessage = "Sage Price download starting...",
     .tables = kPrices,
     .workbookname = "SagePrices",
     .workbookreport = WorkbookReport::file_only,
     .completionmessage = "Sage Price download complete. Processed {count} records.",
     .errormessage = "Cannot insert new Sage Prices: {error}"},
    {.runtype = "audittrail",
     .startmessage = "Sage Audit Trail download starting...",
     .tables = kAuditTrail,
     .workbookname = "SageAuditTrail",
     .writeorders = kAuditWriteOrders,
     .tableerrors = true,
     .countincrement = 3,
     .completionmessage = "Sage Audit Trail download complete. Processed {SageAuditHeaders} headers, "
                          "{SageAuditSplits} detail lines, {SageAuditUsage} usage lines, {SageAuditJournal} "
                          "journal lines and {SageAuditVAT} VAT lines.",
     .errormessage = "Cannot insert new Sage Audit Trails: {error}"},
    {.runtype = "recurring",
     .startmessage = "Sage Recurring download starting...",
     .tables = kRecurring,
     .workbookname = "SageRecurring",
     .completionmessage = "Sage Recurring download complete. Processed {count} records.",
     .errormessage = "Cannot insert new Sage Recurring: {error}"},
    {.runtype = "nominal",
     .startmessage = "Sage Nominal download starting...",
     .tables = kNominal,
     .workbookname = "SageNominal",
     .completionmessage = "Sage Nominal download complete. Processed {count} records.",
     .errormessage = "Cannot insert new Sage Nominal: {error}"},
    {.runtype = "taxcodes",
     .startmessage = "Sage TaxCodes download starting...",
     .tables = kTaxCodes,
     .workbookname = "SageTaxCodes",
     .completionmessage = "Sage TaxCodes download complete. Processed {count} records.",
     .errormessage = "Cannot insert new Sage TaxCodes: {error}"},
    {.runtype = "projects",
     .startmessage = "Sage Projects download starting...",
     .tables = kProjects,
     .workbookname = "SageProjects",
     .jsonprefix = false,
     .writeorders = kProjectsWriteOrders,
     .countincrement = 8,
     .completionmessage = "Sage Projects download complete. Processed {SageProjects} projects, "
                          "{SageProjectsOnlyTrans} project only transactions, {SageProjectsTrans} project "
                          "transactions, {SageProjectsResources} project resources, {SageProjectsRevenueCodes} "
                          "project revenue codes, {SageProjectsCostCodes} project cost codes, "
                          "{SageProjectsCostTypes} project cost types and {SageProjectsBudgets} project budgets.",
     .errormessage = "Cannot insert new Sage Projects: {error}"},
    {.runtype = "stocktrans",
     .startmessage = "Sage Stock Trans download starting...",
     .tables = kStockTrans,
     .workbookname = "SageStockTrans",
     .completionmessage = "Sage Stock Trans download complete. Processed {count} records.",
     .errormessage = "Cannot insert new Sage Stock Trans: {error}"},
    {.runtype = "stockallocations",
     .startmessage = "Sage Stock Allocations download starting...",
     .tables = kStockAllocations,
     .workbookname = "SageStockAllocations",
     .completionmessage = "Sage Stock Allocations download complete. Processed {count} records.",
     .errormessage = "Cannot insert new Sage Stock Allocations: {error}"},
    {.runtype = "grn",
     .startmessage = "Sage GRNs download starting...",
     .tables = kGrns,
     .workbookname = "SageGRNs",
     .completionmessage = "Sage GRNs download complete. Processed {count} records.",
     .errormessage = "Cannot insert new Sage GRNs: {error}"},
    {.runtype = "gdn",
     .startmessage = "Sage GDNs download starting...",
     .tables = kGdns,
     .workbookname = "SageGDNs",
     .completionmessage = "Sage GDNs download complete. Processed {count} records.",
     .errormessage = "Cannot insert new Sage GDNs: {error}"},
    {.runtype = "company",
     .startmessage = "Sage Company download starting...",
     .tables = kCompany,
     .workbookname = "SageCompany",
     .completionmessage = "Sage Company download complete. Processed {SageCompany} records.",
     .errormessage = "Cannot insert new Sage Company data: {error}"},
    {.runtype = "contacthistory",
     .startmessage = "Sage  History download starting...",
     .tables = kContacts,
     .workbookname = "SageContactHistory",
     .completionmessage = "Sage Contact History download complete. Processed {SageContactHistory} records.",
     .errormessage = "Cannot insert new Sage Contact History: {error}"},
    {.runtype = "departments",
     .startmessage = "Sage Departments download starting...",
     .tables = kDepartments,
     .workbookname = "SageDepartments",
     .completionmessage = "Sage Departments download complete. Processed {count} records.",
     .errormessage = "Cannot insert new Sage Departments: {error}"},
    {.runtype = "fixedassets",
     .startmessage = "Sage FixedAsset download starting...",
     .tables = kFixedAssets,
     .workbookname = "SageFixedAsset",
     .completionmessage = "Sage Fixed Assets download complete. Processed {SageFixedAsset} Assets and "
                          "{SageFixedAssetCategory} category records.",
     .errormessage = "Cannot insert new Sage Fixed Assets data: {error}"},
    {.runtype = "funds",
     .startmessage = "Sage Funds download starting...",
     .tables = kFunds,
     .workbookname = "SageFunds",
     .completionmessage = "Sage Funds download complete. Processed {count} records.",
     .errormessage = "Cannot insert new Sage Funds: {error}"},
}};

// Compares each pair of entries once. Uniqueness matters twice: find_download returns the first
// match, so a second entry of the same word could only be reached through "all", and
// runtypes_in_table compares counts, which a duplicate could make agree while another run type had
// no download.
constexpr bool unique_runtypes() {
  for (size_t i = 0; i < kCatalogue.size(); ++i)
    for (size_t j = i + 1; j < kCatalogue.size(); ++j)
      if (kCatalogue[i].runtype == kCatalogue[j].runtype) return false;
  return true;
}
static_assert(unique_runtypes(), "every download has its own run type");

// Each download's run type is in the run-type table, and every download run
// type of the table but "all" has its download.
constexpr bool runtypes_in_table() {
  for (const auto& d : kCatalogue) {
    const run::RunType* t = run::run_type_named(d.runtype);
    // "all" is refused as an entry's word because it stands for the whole list and is handled
    // apart in run_downloads_of.
    if (!t || t->action != run::RunAction::downloads || t->word == "all") return false;
  }
  // The loop above proves that each entry has a run type; the equal count, together with
  // unique_runtypes, proves the other direction.
  size_t downloads = 0;
  // The condition adds 1 for a download run type other than "all" and 0 for any other.
  for (const auto& t : run::kRunTypes) downloads += t.action == run::RunAction::downloads && t.word != "all";
  return downloads == kCatalogue.size();
}
static_assert(runtypes_in_table(), "the catalogue and the run-type table name the same downloads");

// Adds up what a run of "all" counts: 17 entries of 1, three document downloads of 2, the audit
// trail's 3 and the projects' 8, so 17 + 6 + 3 + 8 = 34.
constexpr int total_count() {
  int n = 0;
  for (const auto& d : kCatalogue) n += d.countincrement;
  return n;
}
// Changing a countincrement or adding an entry fails here until the figure is updated on purpose.
static_assert(total_count() == 34, "a complete run of all downloads counts 34 exports");

}  // namespace

// The span views a constant with static storage, so it stays valid for the whole program.
std::span<const DownloadSpec> catalogue() { return kCatalogue; }

// A linear search with an exact, case-sensitive comparison. The pointer leads into the catalogue
// itself and must not be freed. "all" yields nullptr, since no entry may bear that word.
const DownloadSpec* find_download(std::string_view runtype) {
  for (const auto& d : kCatalogue)
    if (d.runtype == runtype) return &d;
  return nullptr;
}

void run_downloads_of(const run::RunPlan& plan, run::RunContext& ctx, const run::RunType& runtype) {
  if (runtype.action != run::RunAction::downloads) return;
  std::vector<const DownloadSpec*> downloads;
  if (&runtype == kAll) {
    for (const auto& d : kCatalogue) downloads.push_back(&d);
  } else if (const DownloadSpec* d = find_download(runtype.word)) {
    downloads.push_back(d);
  }
  run_downloads(plan, ctx, downloads);
}

}  // namespace quarrow::downloads
