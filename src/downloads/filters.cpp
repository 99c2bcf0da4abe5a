#include "downloads/filters.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include "base/failure.h"
#include "table/cell_text.h"

namespace quarrow::downloads {
namespace {

using table::Cell;
using table::CellType;

// The threshold text when one is set, empty when none; throws when not text.
std::string threshold_text(const run::Node* node, std::string_view key) {
  // An unset threshold and an empty text both come back empty, and callers treat both as no
  // filter.
  if (node == nullptr) return {};
  if (!node->is_text()) throw Failure(std::string(key) + " must be a text: " + node->scalar());
  return node->text();
}

readers::SourceQuery document_clause(const SourceTableSpec& table, const run::Settings& s) {
  const DocumentShape& doc = *table.document;
  const std::string threshold = threshold_text(s.*doc.threshold, doc.threshold_key);
  const bool completed = s.filtercompleted == "YES";
  std::string clause;
  if (completed) {
    if (table.queryfilter == QueryFilter::document_detail) {
      clause += " JOIN ";
      clause += doc.header;
      clause += " ON ";
      clause += doc.header;
      clause += '.';
      clause += doc.key;
      clause += '=';
      clause += doc.detail;
      clause += '.';
      clause += doc.key;
    }
    clause += " WHERE ";
    clause += doc.status_test;
    if (!threshold.empty()) clause += " AND ";
  } else if (!threshold.empty()) {
    clause += " WHERE ";
  }
  if (!threshold.empty()) {
    // Both tables of the joined detail query hold the key: it is named with
    // the header's table name there, so that the statement is not ambiguous.
    if (completed && table.queryfilter == QueryFilter::document_detail) {
      clause += doc.header;
      clause += '.';
    }
    clause += doc.key;
    clause += " >= ";
  }
  readers::SourceQuery query(std::move(clause));
  if (!threshold.empty()) query.add_value(threshold, std::string(doc.threshold_key));
  return query;
}

// A cell as a value that compares like the source delivered it.
using Comparable = std::variant<std::monostate, int64_t, double, std::string, std::pair<int64_t, int64_t>>;

Comparable comparable(const table::Cell& c) {
  switch (c.type) {
    case table::CellType::missing: return std::monostate{};
    case table::CellType::integer: return c.integer;
    case table::CellType::boolean: return int64_t{c.boolean};
    case table::CellType::floating: return c.floating;
    // Days, then the time of day: no instant of any year overflows.
    case table::CellType::date: return std::pair<int64_t, int64_t>{c.date.days, 0};
    case table::CellType::datetime: return std::pair<int64_t, int64_t>{c.datetime.date.days, c.datetime.time.nanos};
    case table::CellType::time: return c.time.nanos;
    case table::CellType::text:
    case table::CellType::bytes: return std::string(c.text);
  }
  return std::monostate{};
}

// A key cell as a hashable text, its type first so 1 and "1" stay apart.
std::string group_key(const table::Cell& c) {
  std::string k(1, static_cast<char>(c.type));
  switch (c.type) {
    case table::CellType::text:
    case table::CellType::bytes: k += c.text; break;
    case table::CellType::floating: k += table::floating_text(c.floating); break;  // exact: round-trip digits
    case table::CellType::date:
    case table::CellType::datetime: {
      const auto [days, nanos] = std::get<std::pair<int64_t, int64_t>>(comparable(c));
      k += std::to_string(days) + ' ' + std::to_string(nanos);
      break;
    }
    default: k += std::to_string(std::get<int64_t>(comparable(c))); break;
  }
  return k;
}

}  // namespace

bool detail_reduction_in_force(const run::Settings& settings) { return settings.filterdeleted == "YES"; }

readers::SourceQuery filter_clause(const SourceTableSpec& table, const run::Settings& s) {
  switch (table.queryfilter) {
    case QueryFilter::none: return {};
    case QueryFilter::inactive_records:
      return readers::SourceQuery(s.filterinactive == "YES" ? " WHERE INACTIVE_FLAG<>1" : "");
    case QueryFilter::document_header:
    case QueryFilter::document_detail: return document_clause(table, s);
    case QueryFilter::audit_by_tran:
    case QueryFilter::audit_by_split: {
      const std::string threshold = threshold_text(s.filteraudittrail, "FILTERAUDITTRAIL");
      if (threshold.empty()) return {};
      const char* column = table.queryfilter == QueryFilter::audit_by_tran ? "TRAN_NUMBER" : "SPLIT_NUMBER";
      return readers::SourceQuery(std::string(" WHERE ") + column + " >= ").add_value(threshold, "FILTERAUDITTRAIL");
    }
  }
  return {};
}

// Must state the same condition under which document_clause writes its JOIN, because part_queries
// relies on it to refuse a divided read.
bool filter_joins(const SourceTableSpec& table, const run::Settings& s) {
  return table.queryfilter == QueryFilter::document_detail && s.filtercompleted == "YES";
}

readers::SourceQuery filter_clause_and(const SourceTableSpec& table, const run::Settings& s,
                                       std::string_view condition) {
  readers::SourceQuery clause = filter_clause(table, s);
  clause += clause.empty() ? " WHERE " : " AND ";  // every clause of a filter in force has its WHERE
  clause += condition;
  return clause;
}

table::ResultTable keep_latest_detail_rows(const table::ResultTable& table, std::string_view key_column) {
  const size_t copies = table.count_columns(key_column);
  if (copies == 0) throw Failure("the detail table has no column " + std::string(key_column));
  if (copies > 1) throw Failure("the detail table has more than one column " + std::string(key_column));
  const size_t date_index = table.find_column("RECORD_MODIFY_DATE");
  if (date_index == table::ResultTable::npos) throw Failure("the detail table has no column RECORD_MODIFY_DATE");
  table::ColumnReader keys(table.columns()[table.find_column(key_column)]);
  table::ColumnReader dates(table.columns()[date_index]);

  std::unordered_map<std::string, Comparable> latest;
  std::vector<std::string> row_keys(table.row_count());
  for (size_t row = 0; row < table.row_count(); ++row) {
    const table::Cell key = keys.at(row);
    const table::Cell date = dates.at(row);
    if (key.missing() || date.missing()) continue;
    row_keys[row] = group_key(key);
    Comparable value = comparable(date);
    auto [it, inserted] = latest.try_emplace(row_keys[row], value);
    if (!inserted && it->second < value) it->second = std::move(value);
  }
  std::vector<size_t> kept;
  for (size_t row = 0; row < table.row_count(); ++row) {
    if (row_keys[row].empty()) continue;
    if (comparable(dates.at(row)) == latest.at(row_keys[row])) kept.push_back(row);
  }
  return table.keep_rows(kept);
}

}  // namespace quarrow::downloads
