#include "downloads/key_ranges.h"

#include <algorithm>

#include "base/failure.h"
#include "downloads/filters.h"
#include "downloads/table_reads.h"

namespace quarrow::downloads {

std::vector<readers::SourceQuery> part_queries(const run::ReadContext& ctx, const SourceTableSpec& spec, const TableQuery& query,
                                      readers::OdbcConnection& connection, size_t parts, const std::string& label,
                                      std::string_view download, ProgressBoard* board,
                                      const std::function<bool()>& abandoned, const DebugLine& debug) {
  if (spec.splitkey.empty() || parts < 2) return {};
  const std::string table(spec.sourcetable);
  std::string key = table + "." + std::string(spec.splitkey);
  const auto whole = [&](const std::string& reason) {
    debug(table + " is read whole, not in key ranges: " + reason);
    return std::vector<readers::SourceQuery>{};
  };
  if (filter_joins(spec, ctx.settings)) return whole("its filter joins another table");
  const readers::SourceQuery filter = filter_clause(spec, ctx.settings);
  if (query.configured) return whole("its query is set in SQLQUERIES");
  const auto read_keys = [&] {
    readers::SourceQuery keys_query("SELECT " + key + " FROM " + table);
    keys_query += filter;
    return read_query(ctx, keys_query, label, download, &connection, board, abandoned);
  };
  table::ResultTable keys;
  try {
    keys = read_keys();
  } catch (const Failure& e) {
    if (spec.splitfallback.empty())
      return whole(std::string("the query of its keys failed: ") + e.what());  // the table's own read goes on
    // The company's table may lack the key: its other ordering column is tried.
    key = table + "." + std::string(spec.splitfallback);
    try {
      keys = read_keys();
    } catch (const Failure& again) {
      return whole(std::string("the query of its keys failed: ") + e.what() + "; of " + key + ": " + again.what());
    }
  }
  const size_t rows = keys.row_count();
  parts = std::min(parts, rows / kRowsPerPart);
  if (parts < 2) return {};  // too small to be worth dividing: no fallback, nothing to say
  if (keys.column_count() != 1 || keys.columns()[0].kind() != table::ColumnKind::integer)
    return whole(key + " is not a whole number in every row");
  table::ColumnReader column(keys.columns()[0]);
  for (size_t r = 1; r < rows; ++r)
    if (column.integer_at(r) < column.integer_at(r - 1)) return whole("its rows do not come in the order of " + key);
  // Part i starts at the key of row rows * i / parts, and runs up to the next
  // part's first key; the first and the last are open, so that a row added
  // meanwhile still has its part.
  std::vector<int64_t> starts;
  for (size_t i = 1; i < parts; ++i) {
    const int64_t start = column.integer_at(rows * i / parts);
    if (starts.empty() || start > starts.back()) starts.push_back(start);
  }
  std::vector<readers::SourceQuery> queries;
  for (size_t i = 0; i <= starts.size(); ++i) {
    std::string condition;
    if (i > 0) condition = key + " >= " + std::to_string(starts[i - 1]);
    if (i > 0 && i < starts.size()) condition += " AND ";
    if (i < starts.size()) condition += key + " < " + std::to_string(starts[i]);
    readers::SourceQuery part("SELECT * FROM " + table);
    part += filter_clause_and(spec, ctx.settings, condition);
    queries.push_back(std::move(part));
  }
  return queries;
}

}  // namespace quarrow::downloads
