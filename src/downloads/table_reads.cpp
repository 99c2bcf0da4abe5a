/*
 * Builds the statement for one source table, runs it and trims what comes back. table_query takes
 * the base statement from query_of and appends the filter clause, read_query sends a finished
 * statement over the caller's connection, and reduced works on the table that results. The
 * functions keep no state between calls; a failure or a stop leaves them as an exception, so no
 * partly read table is returned.
 */
#include "downloads/table_reads.h"

#include "base/failure.h"
#include "downloads/filters.h"
#include "downloads/query_guard.h"

namespace quarrow::downloads {

TableQuery query_of(const run::Settings& settings, std::string_view table, const InfoLine& info) {
  const TableQuery fallback{readers::SourceQuery("SELECT * FROM " + std::string(table))};
  const run::Node* queries = settings.doc.find("SQLQUERIES");
  const run::Node* entry = nullptr;
  if (queries != nullptr) {
    if (!queries->is_mapping()) throw Failure("SQLQUERIES must be a mapping of table names to queries");
    entry = queries->find(table);
  }
  if (entry == nullptr) {
    info("Config SQLQUERIES key " + std::string(table) + " not found. SELECT * used.");
    return fallback;
  }
  if (!entry->is_text()) throw Failure("the SQLQUERIES entry " + std::string(table) + " must be a text");
  // An entry that is present but empty means the default statement as well, though without the
  // Info line, and configured stays false.
  if (entry->text().empty()) return fallback;
  return {readers::SourceQuery(reading_statement(entry->text(), table)), true};
}

TableQuery table_query(const run::ReadContext& ctx, const SourceTableSpec& spec, const InfoLine& info) {
  TableQuery query = query_of(ctx.settings, spec.sourcetable, info);
  if (spec.queryfilter == QueryFilter::none) return query;
  const readers::SourceQuery clause = filter_clause(spec, ctx.settings);
  if (clause.empty()) return query;
  // A line comment at the configured query's end would swallow the clause.
  if (query.configured) query.query += "\n";
  query.query += clause;
  return query;
}

table::ResultTable read_query(const run::ReadContext& ctx, const readers::SourceQuery& query, std::string_view label,
                              std::string_view download, readers::OdbcConnection* connection,
                              ProgressBoard* board, const std::function<bool()>& abandoned) {
  if (!connection) throw Failure("there is no open connection to the data source");
  // Asked before the statement is sent, so that a stop already requested does not start another
  // query.
  if (ctx.control.stop_requested) throw run::RunStopped();
  ProgressLine progress("Reading", label, &ctx.control.progress, download, board);
  return readers::read_result_table(query, *connection, [&](size_t rows) {
    progress.update(rows);
    if (ctx.control.stop_requested) throw run::RunStopped();  // between row blocks
    if (abandoned && abandoned()) throw ReadAbandoned();
  }, &ctx.memory);
}

table::ResultTable reduced(const run::ReadContext& ctx, const SourceTableSpec& spec, table::ResultTable table) {
  // Both must agree: the spec names a reduction and the settings have it in force. Otherwise the
  // table passes through unchanged.
  if (!spec.detailreduction.empty() && detail_reduction_in_force(ctx.settings))
    return keep_latest_detail_rows(table, spec.detailreduction);
  return table;
}

}  // namespace quarrow::downloads
