#pragma once
// SqlDialect: what differs between the target databases — identifier quoting,
// the column types, and the statements that drop, create, index and rename a
// table — plus the definition of a table as the writers build it from a
// ResultTable. Statements are returned as text; identifiers inside them are
// always quoted, so any table or column name reaches the database unchanged.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "table/result_table.h"

namespace quarrow::writers {

// The column types the writers create.
// smallint, integer and numeric are chosen by the PostgreSQL target alone,
// where what the source declares fits every value (postgresql_target.cpp).
enum class SqlType : uint8_t { bigint, floating, boolean, datetime, date, time, text, bytes, smallint, integer, numeric };

struct ColumnTypeNames {
  SqlType type;
  std::string_view sqlite;
  std::string_view mysql;
  std::string_view sqlserver;
  std::string_view postgresql;
};

// Column types by target. Row numbers and integer columns are BIGINT; general
// columns are typed by what their non-missing cells hold. MySQL text is
// LONGTEXT: its TEXT holds only 65,535 bytes, and Sage 50 memo texts are longer.
// MySQL's DATETIME and TIME keep fractions of a second only as DATETIME(6)
// and TIME(6) (microseconds); without them a server cuts the fraction off.
// SQL Server's DATETIME2(7) holds the years 1 to 9999 to 100 nanoseconds
// (its DATETIME only 1753 to 9999, to about 3 milliseconds).
// Columns of byte strings only are BYTEA in PostgreSQL, whose TEXT holds
// only valid UTF-8; the other targets keep them in their text type.
// PostgreSQL's TIMESTAMP and TIME keep microseconds.
inline constexpr std::array<ColumnTypeNames, 11> kColumnTypes{{
    {SqlType::bigint, "BIGINT", "BIGINT", "BIGINT", "BIGINT"},
    {SqlType::floating, "FLOAT", "FLOAT(53)", "FLOAT(53)", "DOUBLE PRECISION"},
    {SqlType::boolean, "BOOLEAN", "BOOL", "BIT", "BOOLEAN"},
    {SqlType::datetime, "DATETIME", "DATETIME(6)", "DATETIME2(7)", "TIMESTAMP"},
    {SqlType::date, "DATE", "DATE", "DATE", "DATE"},
    {SqlType::time, "TIME", "TIME(6)", "TIME(7)", "TIME"},
    {SqlType::text, "TEXT", "LONGTEXT", "VARCHAR(max)", "TEXT"},
    {SqlType::bytes, "TEXT", "LONGTEXT", "VARCHAR(max)", "BYTEA"},
    {SqlType::smallint, "SMALLINT", "SMALLINT", "SMALLINT", "SMALLINT"},
    {SqlType::integer, "INTEGER", "INT", "INT", "INTEGER"},
    {SqlType::numeric, "NUMERIC", "DECIMAL", "DECIMAL", "NUMERIC"},  // with (precision,scale)
}};
static_assert([] {
  for (size_t i = 0; i < kColumnTypes.size(); ++i)
    if (static_cast<size_t>(kColumnTypes[i].type) != i) return false;
  return true;
}(), "kColumnTypes is indexed by SqlType");

// How a table is renamed, and how a missing table is dropped without failing.
enum class RenameStyle : uint8_t { alter_table, rename_table, sp_rename };
enum class DropStyle : uint8_t { if_exists, object_id };
// How a run holds its database against other runs: not at all (an SQLite
// file's own locking keeps writers apart), a named lock (GET_LOCK), an
// application lock of the session (sp_getapplock), or an advisory lock of
// the session (pg_advisory_lock).
enum class LockStyle : uint8_t { none, get_lock, applock, advisory };

struct SqlDialect {
  std::string_view name;
  char quote_open;
  char quote_close;  // doubled inside a quoted identifier
  std::string_view ColumnTypeNames::*types;
  // Whether DDL takes part in transactions (else every DDL statement commits).
  bool transactional_ddl;
  // Whether index names are unique per table (else per database schema).
  bool index_names_per_table;
  RenameStyle rename;
  DropStyle drop;
  // Fraction digits a DATETIME column keeps, for values bound as parameters.
  int datetime_fraction_digits;
  // A query with one text parameter (the table name) that returns a row when
  // that table exists in the connection's database.
  std::string_view table_exists_query;
  // Put before a text literal ("N" for national character literals).
  std::string_view literal_prefix;
  // A query that returns the names of the tables in the connection's
  // database whose names start with "quarrow" (the work tables among them).
  std::string_view quarrow_tables_query;
  LockStyle lock;
};

inline constexpr SqlDialect kSqliteDialect{
    "SQLite", '"', '"', &ColumnTypeNames::sqlite, true, false, RenameStyle::alter_table, DropStyle::if_exists, 6,
    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", "",
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'quarrow%'", LockStyle::none};
inline constexpr SqlDialect kMySqlDialect{
    "MySQL", '`', '`', &ColumnTypeNames::mysql, false, true, RenameStyle::rename_table, DropStyle::if_exists, 6,
    "SELECT 1 FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = ?", "",
    "SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name LIKE 'quarrow%'",
    LockStyle::get_lock};
inline constexpr SqlDialect kSqlServerDialect{
    "SQL Server", '[', ']', &ColumnTypeNames::sqlserver, true, true, RenameStyle::sp_rename, DropStyle::object_id, 7,
    "SELECT 1 FROM sys.tables WHERE name = ? AND schema_id = SCHEMA_ID()", "N",
    "SELECT name FROM sys.tables WHERE name LIKE N'quarrow%' AND schema_id = SCHEMA_ID()", LockStyle::applock};
// Index names are unique per schema: the row-number index is made once the
// new table has its name, inside the swap's transaction.
inline constexpr SqlDialect kPostgresDialect{
    "PostgreSQL", '"', '"', &ColumnTypeNames::postgresql, true, false, RenameStyle::alter_table,
    DropStyle::if_exists, 6,
    "SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = current_schema() AND tablename = $1", "",
    "SELECT tablename FROM pg_catalog.pg_tables WHERE schemaname = current_schema() AND tablename LIKE 'quarrow%'",
    LockStyle::advisory};

// One column of a table definition. `source` is the column's position in the
// ResultTable, or nullopt for the row-number column. A numeric column has
// a precision and a scale.
struct ColumnDefinition {
  std::string name;
  SqlType type;
  std::optional<size_t> source;
  uint32_t precision = 0;
  uint32_t scale = 0;
};

struct TableDefinition {
  std::vector<ColumnDefinition> columns;
  std::optional<std::string> rownumber_column;  // "index" or "level_0" when written
};

// The SQL type of a result column.
SqlType sql_type_of(const table::Column& column);

// The definition of `table`: with row numbers first ("index", or "level_0"
// when the table has a column "index"), or without. Throws quarrow::Failure
// when two columns of the definition share a name.
TableDefinition make_table_definition(const table::ResultTable& table, bool with_rownumbers);

// "ix_" + table + "_" + column.
std::string index_name(std::string_view table, std::string_view column);

std::string quote_identifier(const SqlDialect& d, std::string_view name);
std::string_view column_type(const SqlDialect& d, SqlType type);
// A text literal ('...' with ' doubled; N'...' for SQL Server).
std::string quote_literal(const SqlDialect& d, std::string_view text);

std::string drop_table_if_exists_sql(const SqlDialect& d, std::string_view table);
std::string create_table_sql(const SqlDialect& d, std::string_view table, const TableDefinition& def);
std::string create_index_sql(const SqlDialect& d, std::string_view index, std::string_view table,
                             std::string_view column);
std::string rename_table_sql(const SqlDialect& d, std::string_view from, std::string_view to);
// One statement that puts `fresh` in place of `table` and moves the old one to
// `old` (the RENAME TABLE form, atomic on servers without transactional DDL).
std::string swap_tables_sql(const SqlDialect& d, std::string_view table, std::string_view fresh,
                            std::string_view old);
// INSERT INTO table (columns...) VALUES (?, ...), one "?" per column.
std::string insert_sql(const SqlDialect& d, std::string_view table, const TableDefinition& def);
// INSERT INTO table (columns...) VALUES, without the value lists.
std::string insert_head_sql(const SqlDialect& d, std::string_view table, const TableDefinition& def);

// The work names of a replace: a new table built beside `table` and the old
// one moved aside, both derived from the table's name.
std::string fresh_table_name(std::string_view table);
std::string old_table_name(std::string_view table);
// Whether `name` has exactly the form of a work name: "quarrow_new_" or
// "quarrow_old_" and 16 lower-case hex digits. No other name is dropped as one.
bool is_work_table_name(std::string_view name);

// A query whose one row is (1, database name) once the connection holds the
// run's lock on its database, waiting up to `wait_seconds` for it, and
// (0, database name) when another connection held it all that time.
// REQUIRES: d.lock != LockStyle::none.
std::string database_lock_sql(const SqlDialect& d, int wait_seconds);

// The cell as text, for text columns that receive cells of other kinds:
// numbers as written by the file writers, yes/no as 1 and 0, dates, times and
// date-and-times as YYYY-MM-DD, HH:MM:SS.ffffff, YYYY-MM-DD HH:MM:SS.ffffff.
void append_cell_text(std::string& out, const table::Cell& cell);

}  // namespace quarrow::writers
