#pragma once
// DownloadSpec and SourceTableSpec: the constant description of one download
// and of one of its source tables. The catalogue holds 22 of them; the runner
// carries any of them out.
#include <span>
#include <string_view>

#include "run/export_types.h"
#include "run/settings.h"

namespace quarrow::downloads {

// The three document downloads share one shape of filters.
struct DocumentShape {
  std::string_view header;       // INVOICE
  std::string_view detail;       // INVOICE_ITEM
  std::string_view key;          // INVOICE_NUMBER
  std::string_view status_test;  // INVOICE.POSTED <> 'Y'
  std::string_view threshold_key;                       // FILTERINVOICES
  const run::Node* run::Settings::*threshold;  // its start-up value
};

enum class QueryFilter {
  none,
  inactive_records,   // " WHERE INACTIVE_FLAG<>1" with FILTERINACTIVE
  document_header,    // status test and/or threshold on the header table
  document_detail,    // the same on the detail table, joining the header for the status test
  audit_by_tran,      // FILTERAUDITTRAIL on TRAN_NUMBER
  audit_by_split,     // FILTERAUDITTRAIL on SPLIT_NUMBER
};

struct SourceTableSpec {
  std::string_view sourcetable;  // Sage 50 table, also its key under SQLQUERIES
  std::string_view outputname;   // database table, file base name and sheet name
  QueryFilter queryfilter = QueryFilter::none;
  const DocumentShape* document = nullptr;  // for the document filters
  std::string_view detailreduction;         // key column of keep_latest_detail_rows, or empty
  std::string_view tableerrormessage;       // only where the download has tableerrors
  // A whole-number column (the record number) by whose ranges the table may
  // be read in parts, or empty. With several source connections a large
  // table is so read, its parts at once, when its rows come in key order.
  std::string_view splitkey;
  // Where a company's table has no split key: another whole-number column
  // that orders its rows (a detail table's document number), whose ranges
  // divide it instead, or empty.
  std::string_view splitfallback;
};

enum class WorkbookReport { per_sheet, file_only };

// A write order that differs from the read order, for the export types of some writers.
struct WriteOrder {
  std::span<const run::Writer> writers;
  std::span<const std::string_view> outputnames;
};

struct DownloadSpec {
  std::string_view runtype;    // products: the word of its entry in the run-type table
  std::string_view startmessage;
  std::span<const SourceTableSpec> tables;
  std::string_view workbookname;
  WorkbookReport workbookreport = WorkbookReport::per_sheet;
  bool jsonprefix = true;
  std::span<const WriteOrder> writeorders;
  bool tableerrors = false;
  int countincrement = 1;
  std::string_view completionmessage;  // {count} or {OutputName} placeholders
  std::string_view errormessage;       // ends in {error}
};

}  // namespace quarrow::downloads
