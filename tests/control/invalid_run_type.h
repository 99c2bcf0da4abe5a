#pragma once
// The lines that list the accepted run types when the first argument names
// none, as the console and the log show them; the last one ends in the word
// given (as the program read it).
#include <string>
#include <vector>

namespace quarrow::control {

inline std::vector<std::string> invalid_run_type_lines(const std::string& given) {
  return {
      "Invalid Parameter1 provided. Should be one of all/a, products/p, ",
      "customers/c, suppliers/s, invoices/i, salesorders/sop, ",
      "purchaseorders/pop, pricelists/pl, prices/pr, recurring/r, ",
      "nominal/n, taxcodes/t, projects/pj, stocktrans/st, ",
      "stockallocations/sa, audittrail/at, gdn, grn, company/co, ",
      "contacthistory/con, departments/dep, fixedassets/fa, funds/fu, ",
      "v/views or lookup/l for run type. You provided... " + given,
  };
}

}  // namespace quarrow::control
