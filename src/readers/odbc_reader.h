#pragma once
// read_result_table: runs one query, its text unchanged, on an ODBC connection
// and returns the complete result. The query's values are bound as
// parameters where the connection's driver takes them, else put in as
// literals (source_query.h: a value that cannot be one fails the read). Fetches in blocks (column-wise binding, a row
// array sized by a memory budget), every length indicator set before each
// fetch to a value no driver writes, so that one the driver leaves alone
// reads as a value, never as an earlier NULL; character data as UTF-16,
// stored as UTF-8, or, once the connection's driver has refused wide
// characters, as 8-bit characters (UTF-8 where valid, else Windows-1252);
// times as text, keeping their fractions; long or unknown-length columns
// through SQLGetData, never truncated.
// Fails with the driver's diagnostics (SQLSTATE and message of every record).
// The table's cells are counted under `budget` (none: not counted); a spill
// that fails fails the read with its reason.
// The connection is declared only, so that callers above the readers do not
// bring in the ODBC headers.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "readers/source_query.h"
#include "table/memory_budget.h"
#include "table/result_table.h"

namespace quarrow::readers {

class OdbcConnection;

table::ResultTable read_result_table(const SourceQuery& query, readers::OdbcConnection& connection,
                                     const table::RowProgress& progress = {}, table::MemoryBudget* budget = nullptr);
// A query without values.
inline table::ResultTable read_result_table(std::string_view query, readers::OdbcConnection& connection,
                                            const table::RowProgress& progress = {},
                                            table::MemoryBudget* budget = nullptr) {
  return read_result_table(SourceQuery(std::string(query)), connection, progress, budget);
}

// Asks the connection's driver once, before its first query, whether it
// takes texts as wide characters (the first name of its type list,
// SQLGetTypeInfo); one that refuses has its queries, column names, messages
// and texts go as 8-bit characters from then on (a decision noted as below).
// read_result_table asks by itself on a connection not yet asked. Some
// drivers build that list in memory shared by all their connections (the
// SQLite ODBC driver): SourcePool asks as it opens each connection, one at a
// time, never two at once.
void probe_wide_characters(readers::OdbcConnection& connection);

// What the reader has learnt of the connection's driver and not yet handed
// out, each decision once, in order (a driver that refuses wide characters,
// texts that are not UTF-8); the caller reports them at Debug level.
std::vector<std::string> take_driver_notes(readers::OdbcConnection& connection);

}  // namespace quarrow::readers
