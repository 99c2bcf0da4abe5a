#pragma once
// Divided reads: a large table with a split key (a record number) read in
// key ranges, one per source connection, whose rows put together in key
// order are those of one read of the table.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "downloads/download_spec.h"
#include "downloads/progress.h"
#include "downloads/table_reads.h"
#include "readers/odbc_reader.h"
#include "run/read_context.h"

namespace quarrow::downloads {

// A key range is worth its own connection from this many rows.
constexpr size_t kRowsPerPart = 20'000;

// Where the Debug line of a divided read not made goes.
using DebugLine = std::function<void(std::string)>;

// The queries of a table's read divided into at most `parts` key ranges of
// its split key, in key order, of about as many rows each, which together
// give the rows of `query` once and in its order; empty when the table is
// read whole. Without a split key, with fewer than two `parts`, or with too
// few rows for two parts of kRowsPerPart, it is read whole without a word;
// otherwise a Debug line to `debug` names the table and why it is read
// whole: its query is one of SQLQUERIES or joins another table, the query
// of its keys failed (with the failure's text; the table's own read then
// says what is wrong, if anything), or its key is missing somewhere, is not
// a whole number or is not in the order of the rows. When the query of the
// split key fails, the table's split fallback (if any) is tried in its
// place; a key that repeats (a document number) keeps its rows in one part. Reads the key column
// first, on `connection`, with a progress line `label`; a key read stopped
// or abandoned throws as read_query does.
std::vector<readers::SourceQuery> part_queries(const run::ReadContext& ctx, const SourceTableSpec& spec, const TableQuery& query,
                                      readers::OdbcConnection& connection, size_t parts, const std::string& label,
                                      std::string_view download, ProgressBoard* board,
                                      const std::function<bool()>& abandoned, const DebugLine& debug);

}  // namespace quarrow::downloads
