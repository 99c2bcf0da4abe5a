#pragma once
// How a download reads one source table: its query (the SQLQUERIES entry,
// or "SELECT * FROM {table}", with the download's filter), the read into a
// result table with its progress line, and the reduction of detail rows the
// settings ask for. Failures throw with their own text. Each may run on a
// reader thread: it touches only the read context it is given.
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "downloads/download_spec.h"
#include "downloads/progress.h"
#include "readers/odbc_reader.h"
#include "run/read_context.h"
#include "table/result_table.h"

namespace quarrow::downloads {

// Where an Info line of a table's query lookup goes: the messages at once,
// or the table's own list while it is read beside others.
using InfoLine = std::function<void(std::string)>;

// A source table's query, and whether it is the table's SQLQUERIES entry
// (rather than "SELECT * FROM {table}").
struct TableQuery {
  readers::SourceQuery query;
  bool configured = false;
};

// The query of a source table, without its filter; an entry not found is an
// Info line "Config SQLQUERIES key {table} not found. SELECT * used.".
// Throws when SQLQUERIES is present but not a mapping, or the entry is not
// text, or is not one reading statement (query_guard.h).
TableQuery query_of(const run::Settings& settings, std::string_view table, const InfoLine& info);

// The table's query with its filter; after a configured query the filter
// starts on a line of its own, so that no comment of the query can swallow it.
TableQuery table_query(const run::ReadContext& ctx, const SourceTableSpec& spec, const InfoLine& info);

// Thrown between row blocks of a read whose download no longer needs it
// (its outcome is known); like run::RunStopped it is no failure, and nothing
// reports it.
class ReadAbandoned : public std::exception {
 public:
  const char* what() const noexcept override { return "Read no longer needed."; }
};

// Reads `query` on `connection` (none: fails), with a progress line named
// `label` on `board` (none: the console's own line). Throws run::RunStopped
// when a stop is requested, and ReadAbandoned when `abandoned` (if given)
// says so, both between row blocks.
table::ResultTable read_query(const run::ReadContext& ctx, const readers::SourceQuery& query, std::string_view label,
                              std::string_view download, readers::OdbcConnection* connection,
                              ProgressBoard* board = nullptr, const std::function<bool()>& abandoned = {});

// The table as the download keeps it: its detail rows reduced where the settings say so.
table::ResultTable reduced(const run::ReadContext& ctx, const SourceTableSpec& spec, table::ResultTable table);

}  // namespace quarrow::downloads
