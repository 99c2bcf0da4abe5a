#pragma once
// The download filters. filter_clause gives the clause appended to a source
// table's query (its text starting with a space; empty when the settings
// leave the filter off), each threshold in it a value of its own, never SQL; keep_latest_detail_rows keeps the detail lines of each
// document's latest RECORD_MODIFY_DATE, each row keeping its row number.
#include <string>
#include <string_view>

#include "downloads/download_spec.h"
#include "readers/source_query.h"
#include "run/settings.h"
#include "table/result_table.h"

namespace quarrow::downloads {

// Throws quarrow::Failure when a threshold in force is not text.
readers::SourceQuery filter_clause(const SourceTableSpec& table, const run::Settings& settings);

// Whether filter_clause joins another table (the header, for the completed filter).
bool filter_joins(const SourceTableSpec& table, const run::Settings& settings);

// filter_clause with `condition` added: ANDed to its WHERE, or as the WHERE.
readers::SourceQuery filter_clause_and(const SourceTableSpec& table, const run::Settings& settings,
                                       std::string_view condition);

// Rows without a key or without a date are dropped; ties on the latest date
// are all kept. Throws when the key column is missing or repeated, or the
// date column is missing.
table::ResultTable keep_latest_detail_rows(const table::ResultTable& table, std::string_view key_column);

// Whether FILTERDELETED puts the reduction in force.
bool detail_reduction_in_force(const run::Settings& settings);

}  // namespace quarrow::downloads
