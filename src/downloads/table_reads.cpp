/*
 * Settles the statement for one source table and runs it. table_query takes the configured or
 * fallback text from query_of and puts the filter clause behind it, the caller passes that text to
 * read_query, and reduced trims the resulting table when asked. Nothing is kept between calls, so
 * what a call needs comes in through its arguments. Failures leave as exceptions; only a key
 * missing from SQLQUERIES is told through the info callback.
 */
#include "downloads/table_reads.h"

#include "base/failure.h"
#include "base/text_case.h"
#include "downloads/filters.h"

namespace quarrow::downloads {
namespace {

// The first word of a statement, after blanks, comments and opening brackets.
std::string_view first_word(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '(') {
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      // Without a further newline i becomes npos, which ends the loop and gives an empty word; a
      // newline found is skipped as a blank in the next round.
      i = sql.find('\n', i);
    } else if (sql.substr(i, 2) == "/*") {
      // The search starts two characters on, so the star that opens the comment cannot also close
      // it.
      i = sql.find("*/", i + 2);
      if (i != std::string_view::npos) i += 2;
    } else {
      break;
    }
  }
  if (i >= sql.size()) return {};
  // For "(select a from b)" i is 1 here and end stops at 7, so the word is "select"; require_query
  // compares it in upper case.
  size_t end = i;
  while (end < sql.size() && ((sql[end] | 0x20) >= 'a' && (sql[end] | 0x20) <= 'z')) ++end;
  return sql.substr(i, end - i);
}

// Only queries are sent to the accounts data: a configured statement that
// would change it is refused before it reaches the source.
void require_query(std::string_view sql, std::string_view table) {
  const std::string word = base::upper_case(first_word(sql));
  if (word != "SELECT" && word != "WITH")
    throw Failure("the configured query for " + std::string(table) + " is not a SELECT statement");
}

}  // namespace

TableQuery query_of(const run::Settings& settings, std::string_view table, const InfoLine& info) {
  const TableQuery fallback{"SELECT * FROM " + std::string(table)};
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
  // An empty entry means SELECT * as well, but without the Info line a missing key gets.
  if (entry->text().empty()) return fallback;
  require_query(entry->text(), table);
  return {entry->text(), true};
}

TableQuery table_query(const run::ReadContext& ctx, const SourceTableSpec& spec, const InfoLine& info) {
  TableQuery query = query_of(ctx.settings, spec.sourcetable, info);
  if (spec.queryfilter == QueryFilter::none) return query;
  const std::string clause = filter_clause(spec, ctx.settings);
  // A comment on the query's last line would swallow a clause put after it.
  const size_t last_line = query.text.rfind('\n');
  if (!clause.empty() && query.text.find("--", last_line == std::string::npos ? 0 : last_line) != std::string::npos)
    query.text += '\n';
  query.text += clause;
  return query;
}

table::ResultTable read_query(const run::ReadContext& ctx, std::string_view query, std::string_view label,
                              std::string_view download, readers::OdbcConnection* connection,
                              ProgressBoard* board, const std::function<bool()>& abandoned) {
  if (!connection) throw Failure("there is no open connection to the data source");
  if (ctx.control.stop_requested) throw run::RunStopped();
  ProgressLine progress("Reading", label, &ctx.control.progress, download, board);
  // The callback leaves the read by throwing. A stop is tested before abandonment, so a read that
  // is both ends as RunStopped.
  return readers::read_result_table(query, *connection, [&](size_t rows) {
    progress.update(rows);
    if (ctx.control.stop_requested) throw run::RunStopped();  // between row blocks
    if (abandoned && abandoned()) throw ReadAbandoned();
  }, &ctx.memory);
}

table::ResultTable reduced(const run::ReadContext& ctx, const SourceTableSpec& spec, table::ResultTable table) {
  if (!spec.detailreduction.empty() && detail_reduction_in_force(ctx.settings))
    return keep_latest_detail_rows(table, spec.detailreduction);
  return table;
}

}  // namespace quarrow::downloads
