/*
 * Turns a result table into a column definition and builds the SQL text to create, index, fill,
 * rename and lock tables in the dialect it is given. Nothing is executed and no state is kept: the
 * functions return text or append to the caller's string. make_table_definition settles names and
 * types first. The CREATE and INSERT builders then walk that same definition in order, so their
 * column lists agree. Identifiers are quoted when a statement is built, so callers pass plain
 * names.
 */
#include "writers/sql_dialect.h"

#include "base/failure.h"
#include "base/quoted_text.h"
#include "table/cell_text.h"

namespace quarrow::writers {

// The four typed kinds map directly. A general column gets a specific type only if all its present
// cells share one of the types tested below, so dates mixed with texts become text. Whole numbers
// with a gap already arrive as floating.
SqlType sql_type_of(const table::Column& column) {
  switch (column.kind()) {
    case table::ColumnKind::integer: return SqlType::bigint;
    case table::ColumnKind::floating: return SqlType::floating;
    case table::ColumnKind::boolean: return SqlType::boolean;
    case table::ColumnKind::datetime: return SqlType::datetime;
    case table::ColumnKind::general: break;
  }
  if (column.holds_only(table::CellType::boolean)) return SqlType::boolean;
  if (column.holds_only(table::CellType::date)) return SqlType::date;
  if (column.holds_only(table::CellType::time)) return SqlType::time;
  if (column.holds_only(table::CellType::bytes)) return SqlType::bytes;
  return SqlType::text;
}

TableDefinition make_table_definition(const table::ResultTable& table, bool with_rownumbers) {
  TableDefinition def;
  def.columns.reserve(table.column_count() + 1);
  if (with_rownumbers) {
    // The row number column gives way to a data column called "index". If the table has both
    // "index" and "level_0", the duplicate check below throws.
    def.rownumber_column = table.find_column("index") == table::ResultTable::npos ? "index" : "level_0";
    // nullopt marks a column without a source in the table; the others carry their table index.
    // With row numbers, table column 0 is definition column 1, so the two positions must not be
    // mixed up.
    def.columns.push_back({*def.rownumber_column, SqlType::bigint, std::nullopt});
  }
  for (size_t i = 0; i < table.column_count(); ++i) {
    const table::Column& c = table.columns()[i];
    for (const ColumnDefinition& earlier : def.columns)
      if (earlier.name == c.name()) throw Failure("the column name '" + c.name() + "' occurs more than once");
    def.columns.push_back({c.name(), sql_type_of(c), i});
  }
  return def;
}

std::string index_name(std::string_view table, std::string_view column) {
  std::string s = "ix_";
  s += table;
  s += '_';
  s += column;
  return s;
}

std::string quote_identifier(const SqlDialect& d, std::string_view name) {
  return base::quoted_text(name, d.quote_open, d.quote_close);
}

std::string_view column_type(const SqlDialect& d, SqlType type) {
  // The row is picked by the numeric value of the type, so kColumnTypes must keep the order of
  // SqlType. The member pointer d.types then picks the dialect's spelling within that row.
  return kColumnTypes[static_cast<size_t>(type)].*d.types;
}

std::string quote_literal(const SqlDialect& d, std::string_view text) {
  std::string s(d.literal_prefix);
  base::append_quoted_text(s, text, '\'', '\'');
  return s;
}

std::string drop_table_if_exists_sql(const SqlDialect& d, std::string_view table) {
  if (d.drop == DropStyle::object_id) {
    // OBJECT_ID takes the name inside a string and parses it as an identifier. It is therefore
    // quoted twice, first as an identifier and then as a literal; otherwise a dot in the name
    // would separate schema and table.
    return "IF OBJECT_ID(" + quote_literal(d, quote_identifier(d, table)) + ", N'U') IS NOT NULL DROP TABLE " +
           quote_identifier(d, table);
  }
  return "DROP TABLE IF EXISTS " + quote_identifier(d, table);
}

std::string create_table_sql(const SqlDialect& d, std::string_view table, const TableDefinition& def) {
  std::string s = "CREATE TABLE " + quote_identifier(d, table) + " (";
  for (size_t i = 0; i < def.columns.size(); ++i) {
    if (i) s += ", ";
    s += quote_identifier(d, def.columns[i].name);
    s += ' ';
    s += column_type(d, def.columns[i].type);
    // sql_type_of never gives numeric, so a definition using it must bring its own precision and
    // scale: 10 and 2 add "(10,2)".
    if (def.columns[i].type == SqlType::numeric)
      s += "(" + std::to_string(def.columns[i].precision) + "," + std::to_string(def.columns[i].scale) + ")";
    s += " NULL";
  }
  s += ')';
  return s;
}

std::string create_index_sql(const SqlDialect& d, std::string_view index, std::string_view table,
                             std::string_view column) {
  return "CREATE INDEX " + quote_identifier(d, index) + " ON " + quote_identifier(d, table) + " (" +
         quote_identifier(d, column) + ")";
}

std::string rename_table_sql(const SqlDialect& d, std::string_view from, std::string_view to) {
  switch (d.rename) {
    case RenameStyle::alter_table:
      return "ALTER TABLE " + quote_identifier(d, from) + " RENAME TO " + quote_identifier(d, to);
    case RenameStyle::rename_table:
      return "RENAME TABLE " + quote_identifier(d, from) + " TO " + quote_identifier(d, to);
    case RenameStyle::sp_rename:
      // The new name is taken literally: brackets there would become part of it.
      return "EXEC sp_rename " + quote_literal(d, quote_identifier(d, from)) + ", " + quote_literal(d, to) +
             ", N'OBJECT'";
  }
  return {};
}

std::string swap_tables_sql(const SqlDialect& d, std::string_view table, std::string_view fresh,
                            std::string_view old) {
  if (d.rename != RenameStyle::rename_table) throw Failure(std::string(d.name) + " renames one table at a time");
  // The order matters: renames run left to right, so `table` must move to `old` before `fresh` can
  // take its name. One statement does both, so other sessions never find the name vacant.
  return "RENAME TABLE " + quote_identifier(d, table) + " TO " + quote_identifier(d, old) + ", " +
         quote_identifier(d, fresh) + " TO " + quote_identifier(d, table);
}

// Ends right after VALUES so that row tuples can be appended.
std::string insert_head_sql(const SqlDialect& d, std::string_view table, const TableDefinition& def) {
  std::string s = "INSERT INTO " + quote_identifier(d, table) + " (";
  for (size_t i = 0; i < def.columns.size(); ++i) {
    if (i) s += ", ";
    s += quote_identifier(d, def.columns[i].name);
  }
  s += ") VALUES ";
  return s;
}

std::string insert_sql(const SqlDialect& d, std::string_view table, const TableDefinition& def) {
  std::string s = insert_head_sql(d, table, def);
  s += '(';
  // One placeholder per definition column, bound in that order, with the row number first if there
  // is one. Three columns give "(?, ?, ?)".
  for (size_t i = 0; i < def.columns.size(); ++i) s += i ? ", ?" : "?";
  s += ')';
  return s;
}

namespace {

// A short, stable tag of a table name (FNV-1a, 64 bits, as hex), so that the
// work names stay within every server's identifier length.
std::string name_tag(std::string_view table) {
  uint64_t h = 14695981039346656037ull;
  for (char c : table) {
    // Without the cast, a signed char above 127 would be sign-extended and change the upper bits
    // too, so the tag would depend on the platform.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(16, '0');
  // Fills from the right, lowest four bits last, and keeps leading zeros, so a tag is always 16
  // digits.
  for (int i = 15; i >= 0; --i, h >>= 4) s[static_cast<size_t>(i)] = kDigits[h & 0xF];
  return s;
}

}  // namespace

std::string fresh_table_name(std::string_view table) { return "quarrow_new_" + name_tag(table); }
std::string old_table_name(std::string_view table) { return "quarrow_old_" + name_tag(table); }

bool is_work_table_name(std::string_view name) {
  // 12 characters of prefix plus 16 of tag make 28. Changing either length means changing this
  // test and the substr below.
  if (name.size() != 28 || !(name.starts_with("quarrow_new_") || name.starts_with("quarrow_old_"))) return false;
  for (char c : name.substr(12))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The query's result is one row: whether the lock was obtained, then the database name. A timeout
// shows up in the first value rather than as an SQL error.
std::string database_lock_sql(const SqlDialect& d, int wait_seconds) {
  const std::string wait = std::to_string(wait_seconds);
  switch (d.lock) {
    case LockStyle::get_lock:
      // Named locks are the server's: the name carries the database (the
      // server refuses names over 64 characters).
      return "SELECT GET_LOCK(LEFT(CONCAT('quarrow:', DATABASE()), 64), " + wait + "), DATABASE()";
    case LockStyle::applock:
      // Application locks are the database's own; the session holds it until it ends.
      return "SET NOCOUNT ON; DECLARE @got int; EXEC @got = sp_getapplock @Resource = N'quarrow', "
             "@LockMode = N'Exclusive', @LockOwner = N'Session', @LockTimeout = " + wait + "000; "
             "SELECT CASE WHEN @got >= 0 THEN 1 ELSE 0 END, DB_NAME()";
    case LockStyle::advisory:
      // Advisory locks are the database's own; the session holds it until
      // it ends. The wait is the lock timeout of one transaction, whose
      // outcome the block leaves in a setting of the session.
      return "DO $quarrow$BEGIN PERFORM set_config('lock_timeout', '" + wait + "s', true); "
             "PERFORM pg_advisory_lock(hashtextextended('quarrow', 0)); "
             "PERFORM set_config('quarrow.database_lock', '1', false); "
             "EXCEPTION WHEN lock_not_available THEN PERFORM set_config('quarrow.database_lock', '0', false); "
             "END$quarrow$; SELECT current_setting('quarrow.database_lock'), current_database()";
    case LockStyle::none: break;
  }
  throw Failure(std::string(d.name) + " has no database lock");
}

// Appends bare text without quotes or escapes, so the result is not an SQL literal. A missing cell
// adds nothing and looks the same as an empty text; callers must test for missing themselves.
void append_cell_text(std::string& out, const table::Cell& cell) {
  switch (cell.type) {
    case table::CellType::missing: break;
    case table::CellType::integer: table::append_integer(out, cell.integer); break;
    case table::CellType::floating: table::append_floating(out, cell.floating); break;
    case table::CellType::boolean: out += cell.boolean ? '1' : '0'; break;
    case table::CellType::text:
    case table::CellType::bytes: out += cell.text; break;
    case table::CellType::date: table::append_date(out, cell.date); break;
    case table::CellType::time: table::append_time(out, cell.time, 6); break;
    case table::CellType::datetime: table::append_datetime(out, cell.datetime, 6); break;
  }
}

}  // namespace quarrow::writers
