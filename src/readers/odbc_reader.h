#pragma once
// read_result_table: runs one query text, unchanged, on an ODBC connection and
// returns the complete result. Fetches in blocks (column-wise binding, a row
// array sized by a memory budget); character data as UTF-16, stored as UTF-8;
// long or unknown-length columns through SQLGetData, never truncated.
// Fails with the driver's diagnostics (SQLSTATE and message of every record).
// The table's cells are counted under `budget` (none: not counted); a spill
// that fails fails the read with its reason.
// The connection is declared only, so that callers above the readers do not
// bring in the ODBC headers.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "table/memory_budget.h"
#include "table/result_table.h"

namespace quarrow::readers {

class OdbcConnection;

table::ResultTable read_result_table(std::string_view query, readers::OdbcConnection& connection,
                              const table::RowProgress& progress = {}, table::MemoryBudget* budget = nullptr);

// What the reader has learnt of the connection's driver and not yet handed
// out, each decision once, in order (a driver that refuses wide characters,
// texts that are not UTF-8); the caller reports them at Debug level.
std::vector<std::string> take_driver_notes(readers::OdbcConnection& connection);

}  // namespace quarrow::readers
