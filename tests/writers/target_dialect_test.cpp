// The statements of each dialect as text; SQL Server's cannot run here.
#include <gtest/gtest.h>

#include "base/failure.h"
#include "table/column_builder.h"
#include "writers/sql_dialect.h"
#include "writers/targets.h"

namespace quarrow::writers {
namespace {

// Pins the SQL text, work-table names and connection strings that the writers produce by comparing
// them with literal strings, with no database involved. one_of_each gives a one-row table with a
// column for each of seven value kinds, and make_table_definition turns it into the definition
// behind the create and insert checks. The other checks pass names and dialects straight to the
// functions under test. The tests share no mutable state, so their order does not matter.
table::ResultTable one_of_each() {
  std::vector<table::Column> cols;
  auto add = [&](const char* name, auto fill) {
    table::ColumnBuilder b(name);
    fill(b);
    cols.push_back(std::move(b).finish());
  };
  add("n", [](table::ColumnBuilder& b) { b.append_integer(1); });
  add("x", [](table::ColumnBuilder& b) { b.append_floating(1.5); });
  add("ok", [](table::ColumnBuilder& b) { b.append_boolean(true); });
  add("at", [](table::ColumnBuilder& b) { b.append_datetime(table::DateTime()); });
  add("on", [](table::ColumnBuilder& b) { b.append_date(table::Date{0}); });
  add("tm", [](table::ColumnBuilder& b) { b.append_time(table::TimeOfDay{0}); });
  add("na]me", [](table::ColumnBuilder& b) { b.append_text("t"); });
  return table::ResultTable(std::move(cols), table::sequential_rownumbers(1));
}

TEST(SqlServerDialect, StatementsAreTSql) {
  const SqlDialect& d = kSqlServerDialect;
  // With true the definition starts with an index column ahead of the seven data columns; the
  // insert check below passes false and so expects seven names and seven placeholders.
  const TableDefinition def = make_table_definition(one_of_each(), true);
  EXPECT_EQ(create_table_sql(d, "Sage]Table", def),
            "CREATE TABLE [Sage]]Table] ([index] BIGINT NULL, [n] BIGINT NULL, [x] FLOAT(53) NULL, [ok] BIT NULL, "
            "[at] DATETIME2(7) NULL, [on] DATE NULL, [tm] TIME(7) NULL, [na]]me] VARCHAR(max) NULL)");
  // Two layers of quoting meet here: the name is bracketed, then its apostrophe is doubled inside
  // the N'...' literal. The DROP part is no literal and keeps the single apostrophe.
  EXPECT_EQ(drop_table_if_exists_sql(d, "O'Brien"),
            "IF OBJECT_ID(N'[O''Brien]', N'U') IS NOT NULL DROP TABLE [O'Brien]");
  // sp_rename parses its first argument as an identifier but takes the second as the bare new
  // name, so brackets around Sage]X would become part of the name.
  EXPECT_EQ(rename_table_sql(d, "quarrow_new_1", "Sage]X"),
            "EXEC sp_rename N'[quarrow_new_1]', N'Sage]X', N'OBJECT'");
  EXPECT_EQ(create_index_sql(d, "ix_SageX_index", "quarrow_new_1", "index"),
            "CREATE INDEX [ix_SageX_index] ON [quarrow_new_1] ([index])");
  EXPECT_EQ(insert_sql(d, "SageX", make_table_definition(one_of_each(), false)),
            "INSERT INTO [SageX] ([n], [x], [ok], [at], [on], [tm], [na]]me]) VALUES (?, ?, ?, ?, ?, ?, ?)");
  EXPECT_TRUE(d.transactional_ddl);
  EXPECT_TRUE(d.index_names_per_table);
  // The run's lock on its database: an application lock that the session
  // holds until it ends, waited for in milliseconds.
  EXPECT_EQ(database_lock_sql(d, 30),
            "SET NOCOUNT ON; DECLARE @got int; EXEC @got = sp_getapplock @Resource = N'quarrow', "
            "@LockMode = N'Exclusive', @LockOwner = N'Session', @LockTimeout = 30000; "
            "SELECT CASE WHEN @got >= 0 THEN 1 ELSE 0 END, DB_NAME()");
  EXPECT_EQ(d.quarrow_tables_query, "SELECT name FROM sys.tables WHERE name LIKE N'quarrow%' AND schema_id = SCHEMA_ID()");
}

TEST(SqlDialects, QuotingAndTypesPerTarget) {
  const struct {
    const SqlDialect* dialect;
    const char* quoted;
    const char* types;
  } cases[] = {
      {&kSqliteDialect, "\"a\"\"b`c]\"", "BIGINT FLOAT BOOLEAN DATETIME DATE TIME TEXT TEXT SMALLINT INTEGER NUMERIC"},
      {&kMySqlDialect, "`a\"b``c]`", "BIGINT FLOAT(53) BOOL DATETIME(6) DATE TIME(6) LONGTEXT LONGTEXT SMALLINT INT DECIMAL"},
      {&kSqlServerDialect, "[a\"b`c]]]", "BIGINT FLOAT(53) BIT DATETIME2(7) DATE TIME(7) VARCHAR(max) VARCHAR(max) SMALLINT INT DECIMAL"},
      {&kPostgresDialect, "\"a\"\"b`c]\"", "BIGINT DOUBLE PRECISION BOOLEAN TIMESTAMP DATE TIME TEXT BYTEA SMALLINT INTEGER NUMERIC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialect->name);
    // The sample name holds the closing quote of each dialect listed, so one character is doubled
    // per case: MySQL doubles the backtick and leaves the double quote and bracket alone.
    EXPECT_EQ(quote_identifier(*c.dialect, "a\"b`c]"), c.quoted);
    std::string types;
    for (const auto& row : kColumnTypes) types += std::string(types.empty() ? "" : " ") +
                                                   std::string(column_type(*c.dialect, row.type));
    EXPECT_EQ(types, c.types);
  }
  // MySQL carries out the renames from left to right, so T must move to O before N can take its
  // name.
  EXPECT_EQ(swap_tables_sql(kMySqlDialect, "T", "N", "O"), "RENAME TABLE `T` TO `O`, `N` TO `T`");
  EXPECT_EQ(rename_table_sql(kSqliteDialect, "N", "T"), "ALTER TABLE \"N\" RENAME TO \"T\"");
}

TEST(SqlDialects, WorkNamesAreShortAndDistinct) {
  const std::string long_name(200, 'L');
  // The length does not grow with the table's name: 12 characters of quarrow_new_ and 16
  // hexadecimal digits make 28.
  EXPECT_EQ(fresh_table_name(long_name).size(), 28u);
  EXPECT_NE(fresh_table_name("SageA"), fresh_table_name("SageB"));
  EXPECT_NE(fresh_table_name("SageA"), old_table_name("SageA"));
  for (const std::string& name : {fresh_table_name("SageA"), old_table_name(long_name)})
    EXPECT_TRUE(is_work_table_name(name)) << name;
  // Near misses: 15 or 17 digits, capitals, another middle word, a digit beyond f. The name with
  // the leading x has the right 28 characters, so a check of length alone would accept it.
  for (const char* name : {"quarrow_new_", "quarrow_new_0123456789abcde", "quarrow_new_0123456789abcdef0",
                           "quarrow_new_0123456789ABCDEF", "quarrow_mid_0123456789abcdef", "Quarrow_old_0123456789abcdef",
                           "xquarrow_old_0123456789abcde", "quarrow_old_0123456789abcdeg"})
    EXPECT_FALSE(is_work_table_name(name)) << name;
  EXPECT_EQ(database_lock_sql(kMySqlDialect, 0), "SELECT GET_LOCK(LEFT(CONCAT('quarrow:', DATABASE()), 64), 0), DATABASE()");
  EXPECT_THROW(database_lock_sql(kSqliteDialect, 30), Failure);
}

TEST(SqlServerTarget, ConnectionStringValuesCannotAddAttributes) {
  OdbcTargetAddress a;
  a.server = "db.example.com,1433";
  a.database = "Sage Data";
  a.user = "svc";
  // Unbraced, the semicolon would end the PWD value and the rest would be read as another
  // attribute. Inside braces only the closing brace needs doubling, which gives {pa;ss}}word}.
  a.password = "pa;ss}word";
  EXPECT_EQ(sqlserver_connection_string(a),
            "DRIVER={ODBC Driver 17 for SQL Server};SERVER=db.example.com,1433;DATABASE=Sage Data;UID=svc;"
            "PWD={pa;ss}}word};");
  a.driver = "ODBC Driver 18 for SQL Server";
  a.password = " lead";
  EXPECT_EQ(sqlserver_connection_string(a),
            "DRIVER={ODBC Driver 18 for SQL Server};SERVER=db.example.com,1433;DATABASE=Sage Data;UID=svc;"
            "PWD={ lead};");
}

}  // namespace
}  // namespace quarrow::writers
