// One body of tests over every database target: SQLite, MariaDB through the
// MySQL client library, MariaDB through its ODBC driver (the ODBC target
// code that SQL Server uses, with a dialect MariaDB speaks), and PostgreSQL
// through libpq.
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <thread>

#include "base/failure.h"
#include "base/platform.h"
#include "base/text_case.h"
#include "readers/odbc.h"
#include "support/mariadb_server.h"
#include "support/postgresql_server.h"
#include "support/private_odbc.h"
#include "support/scratch_folder.h"
#include "table/column_builder.h"
#include "writers/targets.h"

namespace quarrow::writers {
namespace {

using test_support::Row;

// ---- building result tables ----

table::Cell cell_int(int64_t v) { table::Cell c; c.type = table::CellType::integer; c.integer = v; return c; }
// The type tag says which member of a cell holds its value, so these makers set the tag together
// with its one member and leave the rest at their defaults. An integral value passed here still
// makes a floating cell, which is how a column can hold 1e9 as a double and not as an integer.
table::Cell cell_float(double v) { table::Cell c; c.type = table::CellType::floating; c.floating = v; return c; }
table::Cell cell_bool(bool v) { table::Cell c; c.type = table::CellType::boolean; c.boolean = v; return c; }
table::Cell cell_text(std::string_view v) { table::Cell c; c.type = table::CellType::text; c.text = v; return c; }
table::Cell cell_date(int y, int m, int d) { table::Cell c; c.type = table::CellType::date; c.date = table::date_from_civil({y, m, d}); return c; }
// The last argument counts nanoseconds within the second, so 500000000 is half a second and 1000
// is one microsecond. The tests lean on this unit when they look for values that fit, or are finer
// than, the microseconds a database keeps.
table::Cell cell_time(int h, int mi, int s, int64_t ns = 0) {
  table::Cell c;
  c.type = table::CellType::time;
  c.time = table::time_from_civil({h, mi, s, ns});
  return c;
}
table::Cell cell_stamp(int y, int m, int d, int h, int mi, int s, int64_t ns = 0) {
  table::Cell c;
  c.type = table::CellType::datetime;
  c.datetime = table::make_datetime(table::date_from_civil({y, m, d}), table::time_from_civil({h, mi, s, ns}));
  return c;
}
// A cell left as it is constructed, with no type set. It stands for NULL in the result tables, and
// the tests expect it back as N, whatever type its column gets from the cells around it.
const table::Cell kNull{};

// Builds a table column by column; the ColumnBuilder sees cells of whatever kinds are listed and
// settles the column's own kind, so a list of text, integer and float ends as one text column.
// Rows are numbered 0, 1, 2 and so on, and the targets write these numbers as the index column on
// a replace.
table::ResultTable make_table(const std::vector<std::pair<std::string, std::vector<table::Cell>>>& columns) {
  std::vector<table::Column> built;
  size_t rows = 0;
  for (const auto& [name, cells] : columns) {
    table::ColumnBuilder b(name);
    for (const table::Cell& c : cells) b.append(c);
    // The row count is taken from the last column, so the lists given must have equal lengths. A
    // single column with an empty list gives a table of no rows, which the append test uses.
    rows = cells.size();
    built.push_back(std::move(b).finish());
  }
  return table::ResultTable(std::move(built), table::sequential_rownumbers(rows));
}

// The shortest table that still shows its row numbers: numbered({10, 20}) is read back after a
// replace as the rows (0, 10) and (1, 20), the first being the index column and the second the
// column a.
table::ResultTable numbered(std::vector<int64_t> values, std::string name = "a") {
  std::vector<table::Cell> cells;
  for (int64_t v : values) cells.push_back(cell_int(v));
  return make_table({{std::move(name), cells}});
}

// T and N spell expected values as the databases' texts: T("") is an empty text and N is NULL, and
// the two compare unequal. T takes a C string and would end at a NUL byte, so expected values
// holding one are written as a std::string with an explicit length.
std::optional<std::string> T(const char* s) { return std::string(s); }
const std::optional<std::string> N;

// The text of the failure `call` throws, or "no failure".
std::string failure_text(const std::function<void()>& call) {
  // Just Failure is turned into text. Another kind of exception passes through: on the test's own
  // thread it reaches GoogleTest, while in one of the std::thread bodies below it would end the
  // whole process.
  try {
    call();
  } catch (const Failure& e) {
    return e.what();
  }
  return "no failure";
}

// ---- the targets under test ----

// MariaDB: through the MySQL client library with local data loading, the
// same against a server that refuses it (INSERT statements), and through
// MariaDB's ODBC driver; PostgreSQL.
enum class Kind { sqlite, mariadb, mariadb_inserts, mariadb_odbc, postgresql };

// What a test needs of a database besides the target it is testing. The execute and query calls go
// through a connection of the backend's own, so what a target wrote is judged by a second reader
// and not by the target itself. Names in SQL made by the tests must pass through q, because the
// quoting character differs between the dialects.
class Backend {
 public:
  virtual ~Backend() = default;
  // Makes a new target on the same database with every call. Two of them behave like two separate
  // runs, which the tests of waiting and of the first write depend on.
  virtual std::unique_ptr<DatabaseTarget> target() = 0;
  virtual const SqlDialect& dialect() const = 0;
  virtual void execute(const std::string& sql) = 0;
  virtual std::vector<Row> query(const std::string& sql) = 0;
  // "name type" per column, in order; type as the database reports it, lower case.
  virtual std::vector<std::string> columns(const std::string& table) = 0;
  virtual std::vector<std::string> indexes(const std::string& table) = 0;
  virtual std::vector<std::string> tables() = 0;
  std::string q(const std::string& name) const { return quote_identifier(dialect(), name); }

  std::vector<std::string> notes;  // what the targets said
  // The callback keeps a pointer to this backend, so the backend must outlive the targets that
  // were given it. Targets made from one backend add to the same list; a test that wants the lines
  // of one step clears the list first.
  TargetNote note() {
    return [this](const std::string& line) { notes.push_back(line); };
  }
};

// The rows of a query on an SQLite file, read with SQLite directly, as texts.
std::vector<Row> sqlite_rows(const std::filesystem::path& path, const std::string& sql) {
  // Opens the file afresh and closes it again on return, so the tests' own reading leaves no lock
  // behind that a target would have to wait for.
  sqlite3* db = nullptr;
  sqlite3_open(base::utf8_of(path).c_str(), &db);
  // Declared before the statement's owner and therefore destroyed after it. The order matters:
  // sqlite3_close refuses to close a connection that still has an unfinalized statement.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> owner(db, sqlite3_close);
  sqlite3_stmt* st = nullptr;
  // The tail pointer is null, so of a text with several statements just the first would be run.
  // Callers pass one statement at a time.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) throw Failure(sqlite3_errmsg(db));
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(st, sqlite3_finalize);
  std::vector<Row> rows;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    Row row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      // SQLite converts a value of whatever storage class to text here, so the integer 5 arrives
      // as "5" and the real 7 as "7.0". A null pointer means NULL and becomes nullopt, which keeps
      // it apart from an empty text.
      const auto* text = sqlite3_column_text(st, i);
      row.push_back(text ? std::optional<std::string>(reinterpret_cast<const char*>(text)) : std::nullopt);
    }
    rows.push_back(std::move(row));
  }
  // The loop also ends when a step fails, for instance on a locked file or a broken constraint.
  // Without this check such an end would look like a short but complete result, and execute, which
  // runs through here too, would report success.
  if (rc != SQLITE_DONE) throw Failure(sqlite3_errmsg(db));
  return rows;
}

// The database is a file in a scratch folder, and both the target and the backend's queries reach
// it by path alone. The backend holds no open connection between calls, unlike the two server
// backends, which keep a client for their whole life.
class SqliteBackend final : public Backend {
 public:
  SqliteBackend() : path_(test_support::scratch_folder("sqlite-target") / "Quarrow.db") {}
  std::unique_ptr<DatabaseTarget> target() override { return make_sqlite_target(path_, note()); }
  const SqlDialect& dialect() const override { return kSqliteDialect; }
  // A statement without result rows finishes on its first step, so running it as a query and
  // dropping the empty result is enough, and its errors are thrown the same way.
  void execute(const std::string& sql) override { query(sql); }
  std::vector<Row> query(const std::string& sql) override { return sqlite_rows(path_, sql); }
  std::vector<std::string> columns(const std::string& table) override {
    std::vector<std::string> out;
    for (const Row& r : query("SELECT name, type FROM pragma_table_info(" + quote_literal(kSqliteDialect, table) + ")"))
      out.push_back(*r[0] + " " + base::lower_case(*r[1]));
    return out;
  }
  std::vector<std::string> indexes(const std::string& table) override {
    std::vector<std::string> out;
    for (const Row& r : query("SELECT name FROM pragma_index_list(" + quote_literal(kSqliteDialect, table) +
                              ") ORDER BY name"))
      out.push_back(*r[0]);
    return out;
  }
  std::vector<std::string> tables() override {
    std::vector<std::string> out;
    // The filter on the type leaves out views and indexes, which sqlite_master lists as well.
    for (const Row& r : query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) out.push_back(*r[0]);
    return out;
  }

 private:
  std::filesystem::path path_;
};

// Serves three of the kinds. Whether a target writes through ODBC is decided by the flag, while
// the two kinds of the MySQL client library differ just in the server they are given. Each backend
// makes a database of its own and drops it at the end, so tests start from an empty one.
class MariaDbBackend final : public Backend {
 public:
  MariaDbBackend(const test_support::MariaDbServer& server, bool odbc) : server_(server), odbc_(odbc) {
    static std::atomic<int> counter{0};
    // The process id keeps test programs running at the same time apart, and the counter keeps the
    // tests within one program apart. An example is quarrow_t4711_0, then quarrow_t4711_1.
    database_ = "quarrow_t" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    // The database cannot be named in a connection before it exists, so a temporary client without
    // one creates it and the lasting client is connected afterwards.
    test_support::MariaDbClient(server_).execute("CREATE DATABASE " + q(database_));
    client_.emplace(server_, database_);
  }
  // The fixture destroys its target before the backend, so the target's session and its lock on
  // the database are gone when the database is dropped.
  ~MariaDbBackend() override { test_support::MariaDbClient(server_).execute("DROP DATABASE " + q(database_)); }

  std::unique_ptr<DatabaseTarget> target() override {
    if (!odbc_)
      return make_mysql_target({server_.host, server_.port, server_.user, server_.password, database_}, note());
    return make_odbc_target(odbc_connection_string(server_, database_, server_.user, server_.password),
                            kMySqlDialect, note());
  }
  const SqlDialect& dialect() const override { return kMySqlDialect; }
  void execute(const std::string& sql) override { client_->execute(sql); }
  std::vector<Row> query(const std::string& sql) override { return client_->query(sql); }
  std::vector<std::string> columns(const std::string& table) override {
    std::vector<std::string> out;
    // column_type carries the display width, as in bigint(20) or tinyint(1), where data_type would
    // give the bare name. The width is what tells a boolean's column from other small integers in
    // the expected types.
    for (const Row& r : query("SELECT column_name, column_type FROM information_schema.columns WHERE table_schema = "
                              "DATABASE() AND table_name = " + client_->quote(table) + " ORDER BY ordinal_position"))
      out.push_back(*r[0] + " " + base::lower_case(*r[1]));
    return out;
  }
  std::vector<std::string> indexes(const std::string& table) override {
    std::vector<std::string> out;
    // The statistics view has one row for each column of an index, so an index over two columns
    // would be listed twice without DISTINCT.
    for (const Row& r : query("SELECT DISTINCT index_name FROM information_schema.statistics WHERE table_schema = "
                              "DATABASE() AND table_name = " + client_->quote(table) + " ORDER BY index_name"))
      out.push_back(*r[0]);
    return out;
  }
  std::vector<std::string> tables() override {
    std::vector<std::string> out;
    // This view lists views next to tables. A test that made a view has to drop it before it
    // compares the whole list of tables.
    for (const Row& r : query("SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE() "
                              "ORDER BY table_name"))
      out.push_back(*r[0]);
    return out;
  }

  // Static and public, so that the password test can build a connection string for a user of its
  // own without having a backend.
  static std::string odbc_connection_string(const test_support::MariaDbServer& s, const std::string& database,
                                            const std::string& user, const std::string& password) {
    using readers::odbc_quote_value;
    // Database, user and password are quoted because a semicolon, brace or equals sign in them
    // would otherwise end the value and start another keyword; the password test uses all of
    // these. The character set is named so that four-byte characters such as the emoji in the
    // tests survive the way through the driver.
    return "DRIVER={" + test_support::private_odbc().mariadb_driver + "};SERVER=" + s.host + ";PORT=" + std::to_string(s.port) +
           ";DATABASE=" + readers::odbc_quote_value(database) + ";UID=" + readers::odbc_quote_value(user) +
           ";PWD=" + readers::odbc_quote_value(password) + ";CHARSET=utf8mb4;";
  }

 private:
  test_support::MariaDbServer server_;
  bool odbc_;
  std::string database_;
  std::optional<test_support::MariaDbClient> client_;
};

// Like the MariaDB backend, it gives each test a database of its own, but it also collects the
// target's Debug lines in a second list. Tests of the choice of column types read that list, and
// those of Info lines read the notes.
class PostgresBackend final : public Backend {
 public:
  explicit PostgresBackend(const test_support::PostgresServer& server) : server_(server) {
    static std::atomic<int> counter{0};
    database_ = "quarrow_t" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    test_support::make_postgresql_database(server_, database_);
    client_.emplace(server_, database_);
  }
  ~PostgresBackend() override {
    // The member would otherwise be destroyed after this body has run. PostgreSQL refuses a plain
    // DROP DATABASE while a session is connected to the database, so the backend's own session is
    // ended first.
    client_.reset();
    test_support::drop_postgresql_database(server_, database_);
  }

  PostgresAddress address() const { return {server_.host, server_.port, server_.user, server_.password, database_}; }
  std::unique_ptr<DatabaseTarget> target() override {
    // Both callbacks point into this backend, one for each list, so the rule that the backend
    // outlives its targets holds here twice over.
    return make_postgresql_target(address(), note(), [this](const std::string& line) { debug_notes.push_back(line); });
  }
  std::vector<std::string> debug_notes;  // the target's Debug lines
  const SqlDialect& dialect() const override { return kPostgresDialect; }
  void execute(const std::string& sql) override { client_->execute(sql); }
  std::vector<Row> query(const std::string& sql) override { return client_->query(sql); }
  std::vector<std::string> columns(const std::string& table) override {
    std::vector<std::string> out;
    // data_type is the bare name of the type: a NUMERIC(10,2) column reads as numeric. The test of
    // declared numbers therefore asks for precision and scale with a query of its own.
    for (const Row& r : query("SELECT column_name, data_type FROM information_schema.columns WHERE table_schema = "
                              "current_schema() AND table_name = " + client_->quote(table) + " ORDER BY ordinal_position"))
      out.push_back(*r[0] + " " + *r[1]);
    return out;
  }
  std::vector<std::string> indexes(const std::string& table) override {
    std::vector<std::string> out;
    for (const Row& r : query("SELECT indexname FROM pg_indexes WHERE schemaname = current_schema() AND tablename = " +
                              client_->quote(table) + " ORDER BY indexname"))
      out.push_back(*r[0]);
    return out;
  }
  std::vector<std::string> tables() override {
    std::vector<std::string> out;
    for (const Row& r : query("SELECT tablename FROM pg_tables WHERE schemaname = current_schema() ORDER BY tablename"))
      out.push_back(*r[0]);
    return out;
  }
  test_support::PostgresClient& client() { return *client_; }
  const test_support::PostgresServer& server() const { return server_; }

 private:
  test_support::PostgresServer server_;
  std::string database_;
  std::optional<test_support::PostgresClient> client_;
};

// Runs one test body against the kind given as parameter: SetUp makes the backend, then a target
// on it, and the test writes through target_ and checks through backend_. Suites derived from this
// one get the same setup but run just the tests declared under their own name, with their own list
// of kinds.
class TargetTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    test_support::private_odbc();
    if (GetParam() == Kind::sqlite) {
      backend_ = std::make_unique<SqliteBackend>();
    } else if (GetParam() == Kind::postgresql) {
      const auto server = test_support::test_postgresql_server();
      // A skip in SetUp returns from it and keeps the test body from running, so the body may use
      // backend_ and target_ without asking whether they are set.
      if (!server) GTEST_SKIP() << "no test PostgreSQL server (scripts/test starts it)";
      backend_ = std::make_unique<PostgresBackend>(*server);
    } else {
      // The two servers hold the same role in the tests; they differ in whether LOAD DATA LOCAL
      // INFILE is allowed, and this is what makes a target take the one or the other way of
      // writing.
      const auto server = GetParam() == Kind::mariadb_inserts ? test_support::test_mariadb_server_without_local_infile()
                                                              : test_support::test_mariadb_server();
      if (!server) GTEST_SKIP() << "no test MariaDB server (scripts/test starts them)";
      backend_ = std::make_unique<MariaDbBackend>(*server, GetParam() == Kind::mariadb_odbc);
    }
    target_ = backend_->target();
  }
  bool is_sqlite() const { return GetParam() == Kind::sqlite; }
  bool is_postgresql() const { return GetParam() == Kind::postgresql; }
  // The type name of each SqlType as the backend reports it.
  std::string type_of(SqlType t) const {
    // The rows are looked up by the numeric value of SqlType, so they must stand in the order of
    // that enumeration, and a new type needs its row at the same place. The columns are SQLite,
    // MariaDB and PostgreSQL. The last row is for byte strings, which just PostgreSQL keeps as a
    // type apart from text.
    static constexpr std::array<std::array<const char*, 3>, 8> kNames{{
        {"bigint", "bigint(20)", "bigint"},
        {"float", "double", "double precision"},
        {"boolean", "tinyint(1)", "boolean"},
        {"datetime", "datetime(6)", "timestamp without time zone"},
        {"date", "date", "date"},
        {"time", "time(6)", "time without time zone"},
        {"text", "longtext", "text"},
        {"text", "longtext", "bytea"},
    }};
    return kNames[static_cast<size_t>(t)][is_sqlite() ? 0 : is_postgresql() ? 2 : 1];
  }
  // The order has to be asked for, since SQL promises none. After a replace, SELECT * gives the
  // row numbers first, under the name index or level_0, followed by the table's columns in their
  // order.
  std::vector<Row> rows(const std::string& table, const std::string& order_by) {
    return backend_->query("SELECT * FROM " + backend_->q(table) + " ORDER BY " + backend_->q(order_by));
  }

  // Declared before target_, so it is destroyed after it. Turned round, the target could still
  // call into a destroyed backend, and the backend would drop a database that its target is still
  // connected to.
  std::unique_ptr<Backend> backend_;
  std::unique_ptr<DatabaseTarget> target_;
};

TEST_P(TargetTest, EveryColumnKindGetsItsTypeAndStoredForm) {
  // Holds a double quote, a backtick and a closing bracket along with a space: characters that the
  // dialects use to quote names. A quoting that failed to double its own character would break the
  // CREATE TABLE here.
  const std::string odd = "int \"odd` name]";
  // The values sit on edges. 9007199254740993 is 2 to the power 53 plus 1, which a double cannot
  // hold, so it comes back intact just when integers bypass floating point. A whole-number column
  // with a NULL and no declared width becomes a floating column, and one of nothing but NULLs
  // becomes text, while a boolean column with a NULL stays boolean.
  const table::ResultTable table = make_table({
      {odd, {cell_int(0), cell_int(9007199254740993), cell_int(-5)}},
      {"whole_with_null", {cell_int(7), kNull, cell_int(-2)}},
      {"flt", {cell_float(0.1), cell_float(1234.5), cell_float(-2.5)}},
      {"flag", {cell_bool(true), cell_bool(false), cell_bool(true)}},
      {"stamp", {cell_stamp(2024, 1, 31, 10, 20, 30), cell_stamp(1999, 12, 31, 23, 59, 59, 123456000), kNull}},
      {"day", {cell_date(2024, 2, 29), kNull, cell_date(1900, 1, 1)}},
      {"tod", {cell_time(10, 20, 30), cell_time(23, 59, 59, 500000000), kNull}},
      {"txt", {cell_text("héllo 'quoted' \\ back \"x\" 😀"), cell_text(""), kNull}},
      {"mixed", {cell_text("a"), cell_int(5), cell_float(2.5)}},
      {"nothing", {kNull, kNull, kNull}},
      {"maybe", {cell_bool(true), kNull, cell_bool(false)}},
  });
  replace_database_table(target_.get(), table, "SageEverything");

  const std::vector<std::string> names = {"index", odd, "whole_with_null", "flt", "flag", "stamp",
                                          "day", "tod", "txt", "mixed", "nothing", "maybe"};
  using S = SqlType;
  // One entry per name above, the row number's column included. The fourth-last group shows the
  // fallback: txt, mixed and nothing are all text, the first by its cells, the second because its
  // cells differ in kind, the third because it has none to go by.
  const std::vector<SqlType> column_types = {S::bigint, S::bigint, S::floating, S::floating, S::boolean, S::datetime,
                                             S::date, S::time, S::text, S::text, S::text, S::boolean};
  std::vector<std::string> expected_columns;
  for (size_t i = 0; i < names.size(); ++i) expected_columns.push_back(names[i] + " " + type_of(column_types[i]));
  EXPECT_EQ(backend_->columns("SageEverything"), expected_columns);
  EXPECT_EQ(backend_->indexes("SageEverything"), std::vector<std::string>{"ix_SageEverything_index"});

  // SQLite returns what was stored: the real 7 as 7.0, a boolean as 1 or 0, and dates and times as
  // the texts written, with six digits after the second even where they are zeros.
  const std::vector<Row> sqlite_rows = {
      {T("0"), T("0"), T("7.0"), T("0.1"), T("1"), T("2024-01-31 10:20:30.000000"), T("2024-02-29"),
       T("10:20:30.000000"), T("héllo 'quoted' \\ back \"x\" 😀"), T("a"), N, T("1")},
      {T("1"), T("9007199254740993"), N, T("1234.5"), T("0"), T("1999-12-31 23:59:59.123456"), N,
       T("23:59:59.500000"), T(""), T("5"), N, N},
      {T("2"), T("-5"), T("-2.0"), T("-2.5"), T("1"), N, T("1900-01-01"), N, N, T("2.5"), N, T("0")},
  };
  // MariaDB prints the double 7 without a point, but fills a DATETIME(6) or TIME(6) up to six
  // digits, so these texts match SQLite's except in the column whole_with_null.
  const std::vector<Row> mariadb_rows = {
      {T("0"), T("0"), T("7"), T("0.1"), T("1"), T("2024-01-31 10:20:30.000000"), T("2024-02-29"), T("10:20:30.000000"),
       T("héllo 'quoted' \\ back \"x\" 😀"), T("a"), N, T("1")},
      {T("1"), T("9007199254740993"), N, T("1234.5"), T("0"), T("1999-12-31 23:59:59.123456"), N, T("23:59:59.500000"), T(""),
       T("5"), N, N},
      {T("2"), T("-5"), T("-2"), T("-2.5"), T("1"), N, T("1900-01-01"), N, N, T("2.5"), N, T("0")},
  };
  // PostgreSQL prints booleans as t and f and cuts trailing zeros of a fraction, so half a second
  // reads 23:59:59.5 here and 23:59:59.500000 in the lists above.
  const std::vector<Row> postgresql_rows = {
      {T("0"), T("0"), T("7"), T("0.1"), T("t"), T("2024-01-31 10:20:30"), T("2024-02-29"), T("10:20:30"),
       T("héllo 'quoted' \\ back \"x\" 😀"), T("a"), N, T("t")},
      {T("1"), T("9007199254740993"), N, T("1234.5"), T("f"), T("1999-12-31 23:59:59.123456"), N, T("23:59:59.5"),
       T(""), T("5"), N, N},
      {T("2"), T("-5"), T("-2"), T("-2.5"), T("t"), N, T("1900-01-01"), N, N, T("2.5"), N, T("f")},
  };
  EXPECT_EQ(rows("SageEverything", "index"),
            is_sqlite() ? sqlite_rows : is_postgresql() ? postgresql_rows : mariadb_rows);

  // A declared type does not bind a value in SQLite, so the right column types above do not prove
  // the right storage. This asks for the storage class of one row: the 7 must be a real and not an
  // integer, and dates and times must be text.
  if (is_sqlite()) {
    const auto types = backend_->query(
        "SELECT typeof(\"index\"), typeof(whole_with_null), typeof(flag), typeof(stamp), typeof(day), typeof(tod) "
        "FROM SageEverything WHERE \"index\" = 0");
    EXPECT_EQ(types.at(0), (Row{T("integer"), T("real"), T("integer"), T("text"), T("text"), T("text")}));
  }
}

TEST_P(TargetTest, ReplaceRemovesRowsColumnsAndIndexesAddedByHand) {
  replace_database_table(target_.get(), numbered({1, 2, 3}), "SageProducts");
  const std::string t = backend_->q("SageProducts");
  // An analyst's view over the table, as the views export reads them, outlives the replace.
  backend_->execute("CREATE VIEW " + backend_->q("Products") + " AS SELECT * FROM " + t);
  if (is_postgresql()) {
    // PostgreSQL binds a view to the table itself: the replace fails with
    // the server's reason and keeps the old table; without the view it goes on.
    EXPECT_EQ(failure_text([&] { replace_database_table(target_.get(), numbered({10, 20}), "SageProducts"); }),
              "cannot drop table \"SageProducts\" because other objects depend on it: view \"Products\" depends on "
              "table \"SageProducts\"");
    // The refused drop must undo the replace as a whole: the three rows of the first write are
    // still there, not the two of the second.
    EXPECT_EQ(rows("SageProducts", "index").size(), 3u);
    backend_->execute("DROP VIEW " + backend_->q("Products"));
  }
  // Gives the table a column and an index that no result table knows. If a replace emptied and
  // refilled the old table, both would survive; the checks after it show that the table is made
  // anew.
  backend_->execute("ALTER TABLE " + t + " ADD COLUMN " + backend_->q("extra") + " INTEGER");
  backend_->execute("CREATE INDEX " + backend_->q("hand_made") + " ON " + t + " (" + backend_->q("extra") + ")");

  replace_database_table(target_.get(), numbered({10, 20}), "SageProducts");
  EXPECT_EQ(backend_->columns("SageProducts"),
            (std::vector<std::string>{"index " + type_of(SqlType::bigint), "a " + type_of(SqlType::bigint)}));
  EXPECT_EQ(backend_->indexes("SageProducts"), std::vector<std::string>{"ix_SageProducts_index"});
  EXPECT_EQ(rows("SageProducts", "index"), (std::vector<Row>{{T("0"), T("10")}, {T("1"), T("20")}}));
  // In SQLite and MariaDB a view finds its table by name when it is read, so the view made before
  // the replace now shows the new rows. It is dropped before the list of tables is compared,
  // because MariaDB lists views there too.
  if (!is_postgresql()) {
    EXPECT_EQ(rows("Products", "index"), (std::vector<Row>{{T("0"), T("10")}, {T("1"), T("20")}}));
    backend_->execute("DROP VIEW " + backend_->q("Products"));
  }
  EXPECT_EQ(backend_->tables(), std::vector<std::string>{"SageProducts"});  // no work tables left
}

TEST_P(TargetTest, RowNumbersKeepTheirGapsAndMoveToLevel0) {
  // The table already has a column called index, so the row numbers cannot take that name and go
  // to level_0, and the index made on them is named after that column.
  const table::ResultTable read = make_table({{"index", {cell_text("a"), cell_text("b"), cell_text("c"), cell_text("d"),
                                                  cell_text("e")}}});
  // keep_rows picks rows by position and leaves their original numbers, so the stored numbers are
  // 0, 3 and 4 and not 0, 1 and 2.
  replace_database_table(target_.get(), read.keep_rows({0, 3, 4}), "SageReduced");
  EXPECT_EQ(rows("SageReduced", "level_0"),
            (std::vector<Row>{{T("0"), T("a")}, {T("3"), T("d")}, {T("4"), T("e")}}));
  EXPECT_EQ(backend_->indexes("SageReduced"), std::vector<std::string>{"ix_SageReduced_level_0"});
}

TEST_P(TargetTest, RepeatedColumnNamesAreRefusedBeforeTheDatabaseIsTouched) {
  replace_database_table(target_.get(), numbered({1, 2}), "SageJoined");
  // The name a appears twice, as a join of two sources can give it. Both ways of writing must
  // refuse it.
  const table::ResultTable joined = make_table({{"a", {cell_int(5)}}, {"b", {cell_int(6)}}, {"a", {cell_int(7)}}});
  EXPECT_THROW(replace_database_table(target_.get(), joined, "SageJoined"), Failure);
  EXPECT_THROW(append_database_table(target_.get(), joined, "LookupTable"), Failure);
  // With index and level_0 both taken by the table's own columns, no name is left for the row
  // numbers. The clash arises from the added column and not from the table itself.
  const table::ResultTable own_level_0 = make_table({{"index", {cell_int(1)}}, {"level_0", {cell_int(2)}}});
  EXPECT_THROW(replace_database_table(target_.get(), own_level_0, "SageJoined"), Failure);

  EXPECT_EQ(rows("SageJoined", "index"), (std::vector<Row>{{T("0"), T("1")}, {T("1"), T("2")}}));
  // The whole list is compared: the refused append created no LookupTable, and the refused
  // replaces left no work table.
  EXPECT_EQ(backend_->tables(), std::vector<std::string>{"SageJoined"});
}

TEST_P(TargetTest, FailedReplaceLeavesTheOldTableExactlyAsItWas) {
  replace_database_table(target_.get(), numbered({1, 2}), "SageOld");
  // An index made by hand is the sharpest sign of an untouched table: a table rebuilt with the
  // same rows would be without it.
  backend_->execute("CREATE INDEX " + backend_->q("analyst_ix") + " ON " + backend_->q("SageOld") + " (" +
                    backend_->q("a") + ")");
  table::ResultTable refused = numbered({7, 8, 9});
  if (is_sqlite()) {
    // SQLite takes any value; make the last step (the index, after the old
    // table was dropped and the new one renamed) fail instead.
    backend_->execute("DROP INDEX ix_SageOld_index");
    // Index names are shared by a whole SQLite database, so giving ix_SageOld_index to another
    // table leaves the replace without the name it needs for its last step. At that point the swap
    // has been made inside the transaction and has to be rolled back.
    backend_->execute("CREATE TABLE other (x)");
    backend_->execute("CREATE INDEX ix_SageOld_index ON other (x)");
  } else if (is_postgresql()) {
    // A date past PostgreSQL's last one: the server refuses the second row.
    refused = make_table({{"a", {cell_int(7), cell_int(8)}}, {"b", {cell_date(2024, 1, 1), cell_date(5874898, 1, 1)}}});
  } else {
    // A date past 9999-12-31: the server refuses the second row.
    refused = make_table({{"a", {cell_int(7), cell_int(8)}}, {"b", {cell_date(2024, 1, 1), cell_date(10000, 1, 1)}}});
  }
  // Read after the preparations, so that the comparison covers the state just before the failing
  // replace, including the index that was dropped by hand in the SQLite case.
  const auto columns_before = backend_->columns("SageOld");
  const auto indexes_before = backend_->indexes("SageOld");
  EXPECT_THROW(replace_database_table(target_.get(), refused, "SageOld"), Failure);

  EXPECT_EQ(rows("SageOld", "index"), (std::vector<Row>{{T("0"), T("1")}, {T("1"), T("2")}}));
  EXPECT_EQ(backend_->columns("SageOld"), columns_before);
  EXPECT_EQ(backend_->indexes("SageOld"), indexes_before);
  // A search that may start just at position 0 tests for the prefix. The list is not compared as a
  // whole here because the SQLite case has the extra table called other.
  for (const std::string& name : backend_->tables()) EXPECT_EQ(name.rfind("quarrow_", 0), std::string::npos) << name;
}

// A replace in two steps, as while later tables are still read: the old
// table stays as it was until the built one is placed, placed it is what a
// replace gives, and a built table dropped unplaced leaves nothing behind.
TEST_P(TargetTest, ATableBuiltAheadReplacesTheOldOneOnlyWhenPlaced) {
  replace_database_table(target_.get(), numbered({1, 2}), "SageOld");
  const auto indexes_before = backend_->indexes("SageOld");
  {
    // Constructing the object writes the rows into a work table. Reading the old table while the
    // object is alive shows that nothing has been swapped yet.
    BuiltTable built(*target_, numbered({7, 8, 9}), "SageOld");
    EXPECT_EQ(rows("SageOld", "index"), (std::vector<Row>{{T("0"), T("1")}, {T("1"), T("2")}}));
    built.place();
  }
  EXPECT_EQ(rows("SageOld", "index"),
            (std::vector<Row>{{T("0"), T("7")}, {T("1"), T("8")}, {T("2"), T("9")}}));
  // The index is named after the table, not after the work table, so the new table must end with
  // the same index name the old one had.
  EXPECT_EQ(backend_->indexes("SageOld"), indexes_before);
  { BuiltTable unplaced(*target_, numbered({5}), "SageOld"); }
  // Three rows and not one: the destructor of the unplaced table dropped its work table and left
  // the earlier result alone.
  EXPECT_EQ(rows("SageOld", "index").size(), 3u);
  // Without an old table there is nothing to swap out, and placing must work all the same.
  BuiltTable(*target_, numbered({4}), "SageNew").place();
  EXPECT_EQ(rows("SageNew", "index"), (std::vector<Row>{{T("0"), T("4")}}));
  for (const std::string& name : backend_->tables()) EXPECT_EQ(name.rfind("quarrow_", 0), std::string::npos) << name;
}

TEST_P(TargetTest, AppendCreatesTheTableAndAddsRowsByColumnName) {
  const table::ResultTable first = make_table({{"n", {cell_int(1), cell_int(2)}}, {"name", {cell_text("a"), cell_text("b")}}});
  // An append writes the table's own columns and nothing else: the checks below find neither a row
  // number column nor an index.
  append_database_table(target_.get(), first, "LookupTable");
  EXPECT_EQ(backend_->columns("LookupTable"),
            (std::vector<std::string>{"n " + type_of(SqlType::bigint), "name " + type_of(SqlType::text)}));
  EXPECT_TRUE(backend_->indexes("LookupTable").empty());

  // The columns come in the other order than in the table. Matched by position, the text c would
  // land in n; matched by name, the row is (3, c).
  const table::ResultTable second = make_table({{"name", {cell_text("c")}}, {"n", {cell_int(3)}}});
  append_database_table(target_.get(), second, "LookupTable");
  EXPECT_EQ(rows("LookupTable", "n"),
            (std::vector<Row>{{T("1"), T("a")}, {T("2"), T("b")}, {T("3"), T("c")}}));

  // One known and one unknown column: the append must fail as a whole rather than write the part
  // that fits, and the row count stays at three.
  const table::ResultTable extra = make_table({{"n", {cell_int(4)}}, {"unknown", {cell_int(5)}}});
  EXPECT_THROW(append_database_table(target_.get(), extra, "LookupTable"), Failure);
  EXPECT_EQ(rows("LookupTable", "n").size(), 3u);

  // A table of no rows still creates its database table. With no cell to go by, the column is made
  // a text column.
  append_database_table(target_.get(), make_table({{"x", {}}}), "EmptyLookup");
  EXPECT_EQ(backend_->columns("EmptyLookup"), std::vector<std::string>{"x " + type_of(SqlType::text)});
  EXPECT_TRUE(rows("EmptyLookup", "x").empty());
}

TEST_P(TargetTest, ManyRowsInOneCall) {
  // More rows than one block of parameters or one INSERT statement holds.
  const size_t n = 25000;
  table::ColumnBuilder number("n"), text("t");
  for (size_t i = 0; i < n; ++i) {
    number.append_integer(static_cast<int64_t>(i));
    // Row i gets i modulo 50 letters and then its own number, so the lengths vary from row to row
    // and blocks cut by size do not end at regular places. Row 10049, for example, has 49 letters
    // and 5 digits.
    text.append_text(std::string(i % 50, 'y') + std::to_string(i));
  }
  std::vector<table::Column> cols;
  cols.push_back(std::move(number).finish());
  cols.push_back(std::move(text).finish());
  replace_database_table(target_.get(), table::ResultTable(std::move(cols), table::sequential_rownumbers(n)), "SageMany");
  const auto check = backend_->query("SELECT COUNT(*), SUM(" + backend_->q("n") + "), MAX(LENGTH(" + backend_->q("t") +
                                     ")) FROM " + backend_->q("SageMany"));
  // The sum of 0 to 24999 is 24999 times 25000 over 2, which is 312487500, so a lost or doubled
  // block would show. The longest text has 49 letters and 5 digits, 54 in all. The letters are
  // ASCII, so it does not matter that LENGTH counts bytes in MariaDB and characters elsewhere.
  EXPECT_EQ(check.at(0), (Row{T("25000"), T("312487500"), T("54")}));
}

TEST_P(TargetTest, LongTextArrivesWhole) {
  // Sage 50 memo texts run past 64 KB; 100,000 two-byte characters and an emoji.
  const std::string memo = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += "\xC3\xA9";
    return s + "\xF0\x9F\x98\x80";
  }();
  // The text is 200,004 bytes long, more than the 65,535 that MySQL's plain TEXT holds. The short
  // text in the next row shows that a long one does not disturb what follows it.
  replace_database_table(target_.get(), make_table({{"memo", {cell_text(memo), cell_text("short")}}}), "SageMemo");
  EXPECT_EQ(rows("SageMemo", "index"), (std::vector<Row>{{T("0"), memo}, {T("1"), T("short")}}));
}

TEST_P(TargetTest, MissingTargetFailsWithItsOwnText) {
  // The null target stands for a named config without a database. FAIL inside the block returns
  // from the test when nothing is thrown, and it does not throw a Failure itself, so it cannot be
  // mistaken for the expected one.
  try {
    replace_database_table(nullptr, numbered({1}), "SageX");
    FAIL();
  } catch (const Failure& e) {
    EXPECT_STREQ(e.what(), "the named config has no target database");
  }
}

// GoogleTest puts these names at the end of each test's name, as in
// Targets/TargetTest.ManyRowsInOneCall/SQLite. They have to be unique within a suite and made of
// plain letters and digits, hence no spaces or dashes.
std::string kind_name(const ::testing::TestParamInfo<Kind>& p) {
  switch (p.param) {
    case Kind::sqlite: return "SQLite";
    case Kind::mariadb: return "MariaDB";
    case Kind::mariadb_inserts: return "MariaDBWithoutLocalData";
    case Kind::mariadb_odbc: return "MariaDBThroughOdbc";
    case Kind::postgresql: return "PostgreSQL";
  }
  return "";
}

// Work tables that a killed run left are dropped by a target's first write,
// each with an Info line; tables whose names only resemble work names stay.
TEST_P(TargetTest, WorkTablesLeftByAKilledRunAreDroppedByTheFirstWrite) {
  // The work names come from the functions the targets themselves use, one of each sort. The kept
  // names miss the pattern by a little: a digit too few, a digit too many, a letter that is no
  // hexadecimal digit, another prefix, and a capital first letter.
  const std::vector<std::string> stale = {fresh_table_name("SageCustomers"), old_table_name("SageStock")};
  const std::vector<std::string> kept = {"quarrow_new_1dc7e61a71c4180", "quarrow_new_1dc7e61a71c4180e0",
                                         "quarrow_new_1dc7e61a71c4180g", "quarrow_newer_1dc7e61a71c418",
                                         "quarrow_notes", "Quarrow_old_1dc7e61a71c4180e"};
  for (const auto& names : {stale, kept})
    for (const std::string& name : names) backend_->execute("CREATE TABLE " + backend_->q(name) + " (a INTEGER)");
  backend_->notes.clear();

  replace_database_table(target_.get(), numbered({1}), "SageTaxCodes");
  std::vector<std::string> expected_tables = kept;
  expected_tables.push_back("SageTaxCodes");
  std::vector<std::string> tables = backend_->tables();
  // Both lists are sorted here, because a server orders names by its own collation, which may
  // place capitals and underscores differently than std::string does.
  std::sort(tables.begin(), tables.end());
  std::sort(expected_tables.begin(), expected_tables.end());
  EXPECT_EQ(tables, expected_tables);
  std::vector<std::string> dropped;
  // Other lines may be among the notes: the server without local data causes one about INSERT
  // statements. Just the lines on work tables are compared.
  for (const std::string& note : backend_->notes)
    if (note.starts_with("Work table ")) dropped.push_back(note);
  std::sort(dropped.begin(), dropped.end());
  EXPECT_EQ(dropped, (std::vector<std::string>{"Work table " + stale[0] + " left by an interrupted run dropped.",
                                               "Work table " + stale[1] + " left by an interrupted run dropped."}));
  // Later writes of the run look no more.
  backend_->execute("CREATE TABLE " + backend_->q(stale[0]) + " (a INTEGER)");
  // A stale table is put back first, so this append would drop it if it looked again. The two
  // tables on top of the expected ones are that stale table and LookupTable.
  append_database_table(target_.get(), numbered({2}), "LookupTable");
  EXPECT_EQ(backend_->tables().size(), expected_tables.size() + 2);
}

// A table whose name is a work name in other letters (one name to SQLite) is
// not a work table: it stays, whatever a replace of that output does.
TEST_P(TargetTest, ATableNamedLikeAWorkTableInOtherLettersStays) {
  std::string upper = fresh_table_name("SageFunds");
  // Raises the first twelve characters, as many as quarrow_new_ has; the rest of the name stays.
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may have.
  for (size_t i = 0; i < 12; ++i) upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
  backend_->execute("CREATE TABLE " + backend_->q(upper) + " (a INTEGER)");
  backend_->execute("INSERT INTO " + backend_->q(upper) + " VALUES (7)");
  // The outcome is dropped on purpose: where names differing in case are one name, the replace may
  // collide with this table and fail, and that is allowed. What counts is that the table and its
  // row 7 are still there after two tries.
  for (int run = 0; run < 2; ++run) failure_text([&] { replace_database_table(target_.get(), numbered({1}), "SageFunds"); });
  const std::vector<std::string> tables = backend_->tables();
  EXPECT_NE(std::find(tables.begin(), tables.end(), upper), tables.end()) << upper;
  EXPECT_EQ(backend_->query("SELECT a FROM " + backend_->q(upper)), (std::vector<Row>{{"7"}}));
}

// Two targets on one server database, as two runs from two folders would
// have: the second one's writes wait while the first holds the database,
// and go on once it has ended.
TEST_P(TargetTest, ASecondRunIntoTheSameDatabaseWaitsForTheFirst) {
  if (is_sqlite()) GTEST_SKIP() << "an SQLite file keeps writers apart by its own locks";
  // The first write makes target_ take hold of the database, and it keeps it after the write has
  // ended. This has to happen before the second thread starts, or the second run could come first.
  replace_database_table(target_.get(), numbered({1}), "SageFirst");
  std::atomic<bool> first_done{false};
  std::string second_failure;
  bool second_waited = false;
  std::thread second([&] {
    const auto other = backend_->target();
    second_failure = failure_text([&] { replace_database_table(other.get(), numbered({2, 3}), "SageSecond"); });
    // Read once the write has returned. Had the write gone through at once, it would have ended
    // during the two seconds' sleep, with first_done still false.
    second_waited = first_done;
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // The first run must be able to go on writing while the other waits, so the waiting run may not
  // hold anything that this write needs.
  replace_database_table(target_.get(), numbered({4}), "SageFirst");  // the first run writes on meanwhile
  // Set before the target is destroyed. The other way round, the second thread could finish
  // between the two lines and report that it had not waited.
  first_done = true;
  target_.reset();  // the first run ends
  // The string and the flag written by the thread are plain variables, so they are read after the
  // join.
  second.join();
  EXPECT_EQ(second_failure, "no failure");
  EXPECT_TRUE(second_waited);
  EXPECT_EQ(rows("SageFirst", "index"), (std::vector<Row>{{T("0"), T("4")}}));
  EXPECT_EQ(rows("SageSecond", "index").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Targets, TargetTest,
                         ::testing::Values(Kind::sqlite, Kind::mariadb, Kind::mariadb_inserts, Kind::mariadb_odbc,
                                           Kind::postgresql),
                         kind_name);

// ---- MySQL: the same values by local data and by INSERT ----

// Every kind of value goes in as local data (the main server) and as INSERT
// statements (the server that refuses local data) and comes back the same:
// both against one table of expected texts. Floating values are compared
// through their exact texts of 17 significant digits; a floating value in a
// text column keeps its own text (1e+20).
class MySqlValuesTest : public TargetTest {};

TEST_P(MySqlValuesTest, EveryValueRoundTripsExactly) {
  // Values that show a lost bit: 0.1 + 0.2 needs all 17 digits to differ from 0.3, and the next
  // ones after it are the smallest normal double, the largest finite one and the smallest above
  // zero.
  const double floats[] = {0.1 + 0.2, 1.2345678901234567, 2.2250738585072014e-308, 1.7976931348623157e308, 5e-324,
                           -1.0 / 3.0};
  std::vector<table::Cell> float_cells;
  for (double v : floats) float_cells.push_back(cell_float(v));
  using L = std::numeric_limits<int64_t>;
  // Many cells look like the marks of the loading format: a tab, line ends, a backslash at the end
  // of a text, and the two characters \N, which mean NULL in local data and must stay a text here.
  // The text with a NUL byte is given its length of 27, since a C string would stop after nul.
  const table::ResultTable table = make_table({
      {"i", {cell_int(0), cell_int(L::min()), cell_int(L::max()), cell_int(7), cell_int(-1), cell_int(42)}},
      {"f", float_cells},
      {"b", {cell_bool(true), cell_bool(false), kNull, cell_bool(true), cell_bool(false), kNull}},
      {"d", {cell_date(1000, 1, 1), cell_date(9999, 12, 31), cell_date(2024, 2, 29), kNull, cell_date(1970, 1, 1),
             cell_date(2000, 1, 1)}},
      {"t", {cell_time(0, 0, 0), cell_time(23, 59, 59, 999999000), cell_time(12, 34, 56, 500000000), kNull,
             cell_time(8, 0, 0, 1000), cell_time(1, 2, 3)}},
      {"dt", {cell_stamp(2024, 1, 31, 10, 20, 30, 123456000), cell_stamp(1999, 12, 31, 23, 59, 59, 999999000), kNull,
              cell_stamp(1700, 1, 1, 0, 0, 0), cell_stamp(2200, 12, 31, 23, 59, 59), cell_stamp(2024, 6, 5, 14, 3, 7)}},
      {"txt", {cell_text("tab\there"), cell_text("line\nbreak\r\n"), cell_text("back\\slash\\"), cell_text("\\N"),
               kNull, cell_text(std::string_view("nul\0byte 'q' \"dq\" `bq` \xF0\x9F\x98\x80", 27))}},
      {"empty", {cell_text(""), kNull, cell_text(""), cell_text(" "), cell_text("\\"), cell_text("\t")}},
      {"mixed", {cell_text("a"), cell_int(5), cell_float(2.5), cell_bool(true), cell_date(2024, 1, 1), cell_float(1e20)}},
  });
  replace_database_table(target_.get(), table, "SageValues");
  // The same table goes in by both ways of writing, so the differences between a replace and an
  // append cannot hide a value that just one of them spoils.
  append_database_table(target_.get(), table, "LookupValues");

  const std::vector<Row> expected = {
      {T("0"), T("0"), T("0.30000000000000004"), T("1"), T("1000-01-01"), T("00:00:00.000000"), T("2024-01-31 10:20:30.123456"),
       T("tab\there"), T(""), T("a")},
      {T("1"), T("-9223372036854775808"), T("1.2345678901234567"), T("0"), T("9999-12-31"), T("23:59:59.999999"),
       T("1999-12-31 23:59:59.999999"), T("line\nbreak\r\n"), N, T("5")},
      {T("2"), T("9223372036854775807"), T("2.2250738585072014e-308"), N, T("2024-02-29"), T("12:34:56.500000"), N,
       T("back\\slash\\"), T(""), T("2.5")},
      {T("3"), T("7"), T("1.7976931348623157e+308"), T("1"), N, N, T("1700-01-01 00:00:00.000000"), T("\\N"), T(" "), T("1")},
      {T("4"), T("-1"), T("4.9406564584124654e-324"), T("0"), T("1970-01-01"), T("08:00:00.000001"), T("2200-12-31 23:59:59.000000"),
       N, T("\\"), T("2024-01-01")},
      {T("5"), T("42"), T("-0.33333333333333331"), N, T("2000-01-01"), T("01:02:03.000000"), T("2024-06-05 14:03:07.000000"),
       std::string("nul\0byte 'q' \"dq\" `bq` \xF0\x9F\x98\x80", 27), T("\t"), T("1e+20")},
  };
  // Both tables are read in the order of column i, as the appended one has no row numbers to sort
  // by.
  const auto read = [&](const std::string& name, const std::string& columns) {
    std::vector<Row> rows =
        backend_->query("SELECT " + columns + " FROM " + backend_->q(name) + " ORDER BY i");
    for (Row& row : rows) {
      // Counted from the end, so that it holds with and without the leading index column: f is the
      // eighth from the end, at position 2 of ten columns or at position 1 of nine.
      std::optional<std::string>& f = row[row.size() - 8];
      if (!f) continue;
      char text[40];  // the exact double, as 17 significant digits, whatever the server's own text
      std::snprintf(text, sizeof text, "%.17g", std::strtod(f->c_str(), nullptr));
      f = text;
    }
    return rows;
  };
  const std::string columns = "i, f, b, d, t, dt, txt, empty, mixed";
  std::vector<Row> by_number = expected;
  // Brings the expected rows into the order of the query, by number and not by text: the smallest
  // 64-bit integer first, then -1, 0, 7, 42 and the largest. Compared as texts, 42 would come
  // before 7.
  std::sort(by_number.begin(), by_number.end(),
            [](const Row& a, const Row& b) { return std::stoll(*a[1]) < std::stoll(*b[1]); });
  EXPECT_EQ(read("SageValues", "`index`, " + columns), by_number);
  // An append writes no row numbers, so the first value of each expected row is taken off before
  // the second comparison.
  for (Row& row : by_number) row.erase(row.begin());
  EXPECT_EQ(read("LookupValues", columns), by_number);

  // The cast rests on the list of kinds this suite is instantiated with: both are MariaDB kinds,
  // so the backend is a MariaDbBackend.
  auto* mariadb = static_cast<MariaDbBackend*>(backend_.get());
  if (GetParam() == Kind::mariadb) {
    EXPECT_EQ(mariadb->notes, std::vector<std::string>{});
  } else {
    // One line, although the target has written two tables by now: what the first write learnt
    // about the server holds for the later ones, and it is told once.
    EXPECT_EQ(mariadb->notes, std::vector<std::string>{"The MySQL server does not allow LOAD DATA LOCAL INFILE "
                                                       "(local_infile): tables are written with INSERT statements"});
  }
}

// A value MySQL cannot store, far into a table (after several chunks of
// local data went to the server): the write fails with the value's text and
// the old table stays as it was.
TEST_P(MySqlValuesTest, AValueThatCannotBeStoredFailsTheWriteAndKeepsTheOldTable) {
  replace_database_table(target_.get(), numbered({1, 2}), "SageKept");
  table::ColumnBuilder f("f");
  // The value that is not a number sits in row 40,000 of 50,000. By then much of the table has
  // been sent, so the failure has to undo rows the server already has.
  for (size_t i = 0; i < 50'000; ++i) f.append_floating(i == 40'000 ? std::nan("") : 0.5 * static_cast<double>(i));
  std::vector<table::Column> cols;
  cols.push_back(std::move(f).finish());
  const table::ResultTable refused(std::move(cols), table::sequential_rownumbers(50'000));
  EXPECT_EQ(failure_text([&] { replace_database_table(target_.get(), refused, "SageKept"); }),
            "the value nan of column 'f' cannot be stored in MySQL");
  EXPECT_EQ(rows("SageKept", "index"), (std::vector<Row>{{T("0"), T("1")}, {T("1"), T("2")}}));
  EXPECT_EQ(backend_->tables(), std::vector<std::string>{"SageKept"});
}

// Once its first write was prepared, a MySQL target builds tables at once,
// each on a thread beside the writing one: every table lands whole, by local
// data or by INSERT as the first write learnt, and a build beside says
// nothing. Where such a build would be the first to learn that the server
// refuses local data, it fails instead and leaves saying so to the writing
// thread.
TEST_P(MySqlValuesTest, TablesBuiltAtOnceBesideTheWritingThreadLandWholeAndSayNothing) {
  const std::string refusal = "The MySQL server does not allow LOAD DATA LOCAL INFILE (local_infile): tables are "
                              "written with INSERT statements";
  auto* mariadb = static_cast<MariaDbBackend*>(backend_.get());
  {
    // First beside the writing thread: refused, it fails without a word.
    const auto fresh = backend_->target();
    if (GetParam() == Kind::mariadb_inserts) {
      // The target is new and has not written yet, so this build meets the refusal itself. It
      // reports through its failure and adds nothing to the notes, because the lines belong to the
      // writing thread.
      EXPECT_EQ(failure_text([&] { BuiltTable(*fresh, numbered({1}), "SageFirst", {}, BuildThread::beside); }),
                "the MySQL server does not allow LOAD DATA LOCAL INFILE (local_infile)");
      EXPECT_EQ(mariadb->notes, std::vector<std::string>{});
    }
    // The failed build has left the target usable: a write from the writing thread learns of the
    // refusal, says so and goes on with INSERT statements. The target is destroyed at the end of
    // this block, which frees the database for target_.
    replace_database_table(fresh.get(), numbered({2}), "SageFirst");
    EXPECT_EQ(rows("SageFirst", "index"), (std::vector<Row>{{T("0"), T("2")}}));
  }
  // The fresh target may have told of the refusal just above. The list is emptied so that the
  // check at the end counts what target_ says.
  mariadb->notes.clear();

  EXPECT_EQ(target_->concurrent_builds(), 1u);  // until the first write is prepared
  replace_database_table(target_.get(), numbered({0}), "SageStart");
  const size_t at_once = target_->concurrent_builds();
  EXPECT_GT(at_once, 1u);
  constexpr size_t kTables = 6;
  std::vector<table::ResultTable> tables;
  for (size_t t = 0; t < kTables; ++t) {
    std::vector<int64_t> values;
    // Row v of table t holds 6v + t, so a row that strayed into another table or to another row
    // number breaks the relation checked below. For table 2 the rows begin 2, 8, 14.
    for (int64_t v = 0; v < 20'000; ++v) values.push_back(v * static_cast<int64_t>(kTables) + static_cast<int64_t>(t));
    tables.push_back(numbered(values));
  }
  // The slots exist before the threads start and each thread fills its own, so the vector itself
  // is not changed while they run and needs no lock.
  std::vector<std::optional<BuiltTable>> built(kTables);
  // Starts no more threads than the target says it can serve. With four at once, tables 0 to 3 are
  // built first and then 4 and 5.
  for (size_t first = 0; first < kTables; first += at_once) {
    std::vector<std::thread> threads;
    for (size_t t = first; t < std::min(kTables, first + at_once); ++t)
      threads.emplace_back([&, t] {
        // The empty progress callback is spelled with its type because emplace forwards its
        // arguments and cannot deduce one from bare braces.
        built[t].emplace(*target_, tables[t], "SageBuilt" + std::to_string(t), table::RowProgress{}, BuildThread::beside);
      });
    for (auto& thread : threads) thread.join();
  }
  // Placing is done one after the other on the test's own thread, after the builds have been
  // joined.
  for (auto& b : built) b->place();
  for (size_t t = 0; t < kTables; ++t) {
    // The comparison yields 1 or 0 in MySQL, so its sum counts the rows in which a fits its row
    // number. Both numbers must be 20000: the count alone would not notice swapped values.
    const auto found = backend_->query("SELECT COUNT(*), SUM(`a` = `index` * " + std::to_string(kTables) + " + " +
                                       std::to_string(t) + ") FROM " + backend_->q("SageBuilt" + std::to_string(t)));
    EXPECT_EQ(found, (std::vector<Row>{{T("20000"), T("20000")}})) << t;
  }
  // With local data refused, the one line comes from the replace of SageStart. The six builds
  // beside would have added more had they spoken.
  EXPECT_EQ(mariadb->notes,
            GetParam() == Kind::mariadb ? std::vector<std::string>{} : std::vector<std::string>{refusal});
  for (const std::string& name : backend_->tables()) EXPECT_EQ(name.rfind("quarrow_", 0), std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(Targets, MySqlValuesTest, ::testing::Values(Kind::mariadb, Kind::mariadb_inserts), kind_name);

// ---- PostgreSQL: values, refusals, the database, the lock, readers ----

table::Cell cell_bytes(std::string_view v) { table::Cell c; c.type = table::CellType::bytes; c.text = v; return c; }

class PostgresTest : public TargetTest {
 protected:
  // The suite is instantiated with PostgreSQL alone, which is what makes this cast hold.
  PostgresBackend& pg() { return *static_cast<PostgresBackend*>(backend_.get()); }
};

// Every kind of value and its edges come back as written, in PostgreSQL's
// own text: the whole 64-bit range, floating values by their exact doubles
// (infinities and NaN too), dates from before year 1 (BC) to past 9999,
// microseconds, texts with every character COPY escapes, byte strings as
// BYTEA, and a mixed column as texts.
TEST_P(PostgresTest, EveryValueAndItsEdgesRoundTripExactly) {
  using L = std::numeric_limits<int64_t>;
  const double inf = std::numeric_limits<double>::infinity();
  // The length is given because the bytes begin with a NUL. In PostgreSQL's hexadecimal form they
  // read \x00015cff09: the backslash is 5c, the tab 09.
  const std::string raw("\x00\x01\\\xff\t", 5);
  // Years are counted with a year 0, as the calendar functions do it, while PostgreSQL writes BC
  // years without one: year 0 is 1 BC, -4712 is 4713 BC and -4713 is 4714 BC. The bytes cell
  // holding a backslash and an x looks like the start of a hexadecimal text and must arrive as the
  // two bytes 5c78.
  const table::ResultTable table = make_table({
      {"i", {cell_int(0), cell_int(L::min()), cell_int(L::max()), cell_int(7), cell_int(-1), cell_int(42)}},
      {"f", {cell_float(0.1 + 0.2), cell_float(5e-324), cell_float(1.7976931348623157e308), cell_float(inf),
             cell_float(-inf), cell_float(std::nan(""))}},
      {"b", {cell_bool(true), cell_bool(false), kNull, cell_bool(true), cell_bool(false), kNull}},
      {"d", {cell_date(0, 2, 29), cell_date(-4712, 1, 1), cell_date(1, 1, 1), cell_date(9999, 12, 31),
             cell_date(10000, 1, 1), kNull}},
      {"t", {cell_time(0, 0, 0), cell_time(23, 59, 59, 999999000), kNull, cell_time(8, 0, 0, 1000),
             cell_time(12, 0, 0), cell_time(1, 2, 3)}},
      {"dt", {cell_stamp(1, 1, 1, 0, 0, 0), cell_stamp(9999, 12, 31, 23, 59, 59, 999999000),
              cell_stamp(294276, 12, 31, 23, 59, 59, 999999000), kNull, cell_stamp(1969, 12, 31, 23, 59, 59, 999999000),
              cell_stamp(-4713, 11, 24, 0, 0, 0, 1000)}},
      {"txt", {cell_text("tab\there"), cell_text("line\nbreak\r\n"), cell_text("back\\slash\\"), cell_text("\\N"),
               kNull, cell_text("'q' \"dq\" \xF0\x9F\x98\x80")}},
      {"raw", {cell_bytes(raw), cell_bytes(""), kNull, cell_bytes("\\x"), cell_bytes("a"), kNull}},
      {"mixed", {cell_text("a"), cell_int(5), cell_float(2.5), cell_bool(true), cell_date(2024, 1, 1),
                 cell_bytes("\x01\xab")}},
  });
  replace_database_table(target_.get(), table, "SageValues");
  append_database_table(target_.get(), table, "LookupValues");

  EXPECT_EQ(backend_->columns("SageValues"),
            (std::vector<std::string>{"index bigint", "i bigint", "f double precision", "b boolean", "d date",
                                      "t time without time zone", "dt timestamp without time zone", "txt text",
                                      "raw bytea", "mixed text"}));
  const std::vector<Row> expected = {
      {T("0"), T("0"), T("0.30000000000000004"), T("t"), T("0001-02-29 BC"), T("00:00:00"), T("0001-01-01 00:00:00"),
       T("tab\there"), T("\\x00015cff09"), T("a")},
      {T("1"), T("-9223372036854775808"), T("5e-324"), T("f"), T("4713-01-01 BC"), T("23:59:59.999999"),
       T("9999-12-31 23:59:59.999999"), T("line\nbreak\r\n"), T("\\x"), T("5")},
      {T("2"), T("9223372036854775807"), T("1.7976931348623157e+308"), N, T("0001-01-01"), N,
       T("294276-12-31 23:59:59.999999"), T("back\\slash\\"), N, T("2.5")},
      {T("3"), T("7"), T("Infinity"), T("t"), T("9999-12-31"), T("08:00:00.000001"), N, T("\\N"), T("\\x5c78"),
       T("1")},
      {T("4"), T("-1"), T("-Infinity"), T("f"), T("10000-01-01"), T("12:00:00"), T("1969-12-31 23:59:59.999999"), N,
       T("\\x61"), T("2024-01-01")},
      {T("5"), T("42"), T("NaN"), N, N, T("01:02:03"), T("4714-11-24 00:00:00.000001 BC"), T("'q' \"dq\" \xF0\x9F\x98\x80"),
       N, T("01ab")},
  };
  const std::string columns = "i, f, b, d, t, dt, txt, raw, mixed";
  EXPECT_EQ(backend_->query("SELECT \"index\", " + columns + " FROM \"SageValues\" ORDER BY \"index\""), expected);
  std::vector<Row> appended = expected;
  for (Row& row : appended) row.erase(row.begin());
  // Appended rows have no index column. Nothing in f is NULL, as NaN is a value, so the order
  // comes from the other two keys: the row with i = 0 first, then by i, which puts the smallest
  // number, -1, 7, 42 and the largest behind it. That is the order of the rows listed next.
  EXPECT_EQ(backend_->query("SELECT " + columns + " FROM \"LookupValues\" ORDER BY f IS NULL, i = 0 DESC, i"),
            (std::vector<Row>{appended[0], appended[1], appended[4], appended[3], appended[5], appended[2]}));
}

// A time or date-and-time column with a value finer than the microseconds
// PostgreSQL keeps is a text column of every value's exact text, with an
// Info line; one without such a value keeps its type.
TEST_P(PostgresTest, TimesFinerThanMicrosecondsStayTheirOwnTexts) {
  // In dt the first cell ends in 789 nanoseconds, and in t the second cell is one nanosecond past
  // the hour, so both columns go over to text. In whole, 1000 nanoseconds are exactly one
  // microsecond, and the column keeps its type.
  const table::ResultTable table = make_table({
      {"dt", {cell_stamp(2024, 2, 29, 23, 59, 59, 123456789), cell_stamp(2024, 1, 1, 0, 0, 0), kNull,
              cell_stamp(1999, 12, 31, 23, 59, 59, 500000)}},
      {"t", {cell_time(10, 0, 0), cell_time(10, 0, 0, 1), cell_time(23, 59, 59, 999999999), kNull}},
      {"whole", {cell_stamp(2024, 1, 1, 0, 0, 0, 1000), kNull, kNull, kNull}},
  });
  backend_->notes.clear();
  replace_database_table(target_.get(), table, "SageFine");
  EXPECT_EQ(backend_->columns("SageFine"),
            (std::vector<std::string>{"index bigint", "dt text", "t text", "whole timestamp without time zone"}));
  // Within a text column, a value with whole microseconds is written with six digits and a finer
  // one with nine, so one column holds both lengths. The column whole shows the server's own form
  // instead.
  EXPECT_EQ(rows("SageFine", "index"),
            (std::vector<Row>{
                {T("0"), T("2024-02-29 23:59:59.123456789"), T("10:00:00.000000"), T("2024-01-01 00:00:00.000001")},
                {T("1"), T("2024-01-01 00:00:00.000000"), T("10:00:00.000000001"), N},
                {T("2"), N, T("23:59:59.999999999"), N},
                {T("3"), T("1999-12-31 23:59:59.000500"), N, N}}));
  EXPECT_EQ(backend_->notes,
            (std::vector<std::string>{
                "Column dt of SageFine holds times finer than the microseconds PostgreSQL keeps: written as text",
                "Column t of SageFine holds times finer than the microseconds PostgreSQL keeps: written as text"}));
}

// What PostgreSQL cannot hold fails the write with the reason, far into a
// table as well as in its first row, and the old table stays as it was.
TEST_P(PostgresTest, AValueThatCannotBeHeldFailsTheWriteWithTheReason) {
  replace_database_table(target_.get(), numbered({1, 2}), "SageKept");
  // One byte more than the 63 that PostgreSQL keeps. The server would shorten such a name by
  // itself, and two long names could then become the same one.
  const std::string long_name(64, 'n');
  // Each case has the offending cell, its column's name and the start of the expected message. The
  // dates lie one step past the limits: the year 5874898, the day before 24 November of the year
  // -4713, and the first second of the year 294277.
  const struct {
    table::Cell cell;
    std::string column;
    std::string reason;
  } cases[] = {
      {cell_text(std::string_view("a\0b", 3)), "txt",
       "a text of column 'txt' holds a NUL character, which PostgreSQL cannot store"},
      {cell_date(5874898, 1, 1), "d",
       "the date 5874898-01-01 of column 'd' is beyond PostgreSQL's dates (4713 BC to 5874897 AD)"},
      {cell_date(-4713, 11, 23), "d",
       "the date -4713-11-23 of column 'd' is beyond PostgreSQL's dates (4713 BC to 5874897 AD)"},
      {cell_stamp(294277, 1, 1, 0, 0, 0), "dt",
       "the value 294277-01-01 00:00:00.000000 of column 'dt' is beyond PostgreSQL's date-and-times (4713 BC to "
       "294276 AD)"},
      {cell_text("\xC3("), "txt", "invalid byte sequence for encoding \"UTF8\": 0xc3 0x28"},
      {cell_int(1), long_name, "the column name '" + long_name + "' is longer than the 63 bytes PostgreSQL keeps of a name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    // The offending cell comes last, in the first row or after 30,000 others. In the second run
    // rows have already been sent when the failure comes, and the result must be the same.
    for (const size_t at : {size_t{0}, size_t{30'000}}) {
      table::ColumnBuilder b(c.column);
      // The rows before it are filled with a text for a text case and with NULL otherwise, so that
      // the filling itself can be stored and the failure comes from the one cell.
      for (size_t i = 0; i <= at; ++i) b.append(i == at ? c.cell : c.cell.type == table::CellType::text
                                                                       ? cell_text("x")
                                                                       : kNull);
      std::vector<table::Column> cols;
      cols.push_back(std::move(b).finish());
      const table::ResultTable refused(std::move(cols), table::sequential_rownumbers(at + 1));
      const std::string text = failure_text([&] { replace_database_table(target_.get(), refused, "SageKept"); });
      // Just the start is compared, because the server may add to its message, for instance where
      // in the input the error was met.
      EXPECT_TRUE(text.starts_with(c.reason)) << text;
      EXPECT_EQ(rows("SageKept", "index"), (std::vector<Row>{{T("0"), T("1")}, {T("1"), T("2")}}));
      EXPECT_EQ(backend_->tables(), std::vector<std::string>{"SageKept"});
    }
  }
}

// Numbers take the type their source declares where every value keeps its
// value in it: SMALLINT and INTEGER by the declared width (a column of whole
// numbers with a NULL too), NUMERIC(p,s) where every value's shortest
// decimal has no more than s digits after the point and p in all (and is
// what the column then holds, not the double's longer expansion). Where a value does not fit,
// the next wider whole type, else the column's own type, with a Debug line
// naming the value; a source's default scale that would round a value (an
// unconstrained NUMERIC's) is never taken.
TEST_P(PostgresTest, DeclaredNumbersTakeTheNarrowestTypeThatKeepsEveryValue) {
  using D = table::DeclaredNumber;
  // A case gives the declared type, three cells, the type the column must get and the texts it
  // must then hold. The limits are met exactly where the type is kept, such as -32768 and 32767
  // for SMALLINT, and passed where it is not, such as 40000, which goes to INTEGER.
  const struct {
    std::string name;
    D declared;
    std::vector<table::Cell> cells;
    std::string type;
    std::vector<std::optional<std::string>> texts;
  } cases[] = {
      {"s", D::whole(2), {cell_int(-32768), cell_int(32767), cell_int(0)}, "smallint", {T("-32768"), T("32767"), T("0")}},
      {"s_wide", D::whole(2), {cell_int(40000), cell_int(1), cell_int(-2)}, "integer", {T("40000"), T("1"), T("-2")}},
      {"i", D::whole(4), {cell_int(-2147483648), cell_int(2147483647), cell_int(5)}, "integer",
       {T("-2147483648"), T("2147483647"), T("5")}},
      {"i_null", D::whole(4), {cell_int(7), kNull, cell_int(-5)}, "integer", {T("7"), N, T("-5")}},
      {"i_wide", D::whole(4), {cell_int(1ll << 40), kNull, cell_int(1)}, "bigint", {T("1099511627776"), N, T("1")}},
      {"b_null", D::whole(8), {cell_int(1ll << 53), kNull, cell_int(-1)}, "bigint", {T("9007199254740992"), N, T("-1")}},
      {"d", D::decimal(10, 2), {cell_float(1.5), cell_float(-12345678.99), cell_float(0.01)}, "numeric(10,2)",
       {T("1.50"), T("-12345678.99"), T("0.01")}},
      {"d_null", D::decimal(30, 10), {cell_float(1234.5678901234), kNull, cell_float(-0.0000000001)}, "numeric(30,10)",
       {T("1234.5678901234"), N, T("-0.0000000001")}},
      {"d_far", D::decimal(40, 30), {cell_float(1e-25), cell_float(1e9), cell_float(0.1)}, "numeric(40,30)",
       {T("0.000000000000000000000000100000"), T("1000000000.000000000000000000000000000000"),
        T("0.100000000000000000000000000000")}},
      {"d_whole", D::decimal(40, 0), {cell_float(1e30), cell_float(-10000), cell_float(99990000)}, "numeric(40,0)",
       {T("1000000000000000019884624838656"), T("-10000"), T("99990000")}},
      // psqlODBC's scale of an unconstrained NUMERIC is 6: 0.1234567 needs 7.
      {"d_default", D::decimal(28, 6), {cell_float(1.5), cell_float(0.1234567), kNull}, "double precision",
       {T("1.5"), T("0.1234567"), N}},
      {"d_long", D::decimal(4, 2), {cell_float(12.5), cell_float(123.45), cell_float(1)}, "double precision",
       {T("12.5"), T("123.45"), T("1")}},
      {"d_none", D::decimal(10, 2), {cell_float(-0.0), cell_float(std::numeric_limits<double>::infinity()), kNull},
       "double precision", {T("-0"), T("Infinity"), N}},
      {"f", D{}, {cell_int(1), cell_int(2), cell_int(3)}, "bigint", {T("1"), T("2"), T("3")}},
  };
  // Two parts (rows 0-1 and 2), as a divided read gives them: what is
  // declared holds for the whole, whether a column's kind differs between
  // the parts or not.
  std::vector<table::Column> first, second;
  std::vector<std::string> types{"bigint"};
  // Every column is read as the server's text, so that a NUMERIC shows its stored scale: 1.5 in a
  // NUMERIC(10,2) reads 1.50.
  std::string select = "SELECT \"index\"";
  for (const auto& c : cases) {
    // Cells 0 and 1 go into the first part and cell 2 into the second. In i_null the first part
    // holds 7 and NULL and the second just -5, so the builder sees a NULL in one part and none in
    // the other, and the whole must still become INTEGER.
    for (auto* part : {&first, &second}) {
      table::ColumnBuilder b(c.name);
      b.declare(c.declared);
      for (size_t r = part == &first ? 0 : 2; r < (part == &first ? 2 : 3); ++r) b.append(c.cells[r]);
      part->push_back(std::move(b).finish());
    }
    types.push_back(c.type);
    select += ", " + c.name + "::text";
  }
  std::vector<table::ResultTable> parts;
  // Both parts number their rows from 0. The read below is ordered by the index column and expects
  // the cells back as 0, 1, 2, so the joined table has to number them throughout.
  parts.emplace_back(std::move(first), table::sequential_rownumbers(2));
  parts.emplace_back(std::move(second), table::sequential_rownumbers(1));
  replace_database_table(target_.get(), table::ResultTable::concatenate(std::move(parts)), "SageDeclared");

  std::vector<std::string> got_types;
  // data_type alone says numeric for every precision and scale, so the two numbers are put back
  // into the name before it is compared with the case.
  for (const Row& r : backend_->query("SELECT CASE WHEN data_type = 'numeric' THEN format('numeric(%s,%s)', "
                                      "numeric_precision, numeric_scale) ELSE data_type END FROM "
                                      "information_schema.columns WHERE table_name = 'SageDeclared' ORDER BY "
                                      "ordinal_position"))
    got_types.push_back(*r[0]);
  EXPECT_EQ(got_types, types);
  const std::vector<Row> rows = backend_->query(select + " FROM \"SageDeclared\" ORDER BY \"index\"");
  // An assertion, not an expectation, since the loops below index three rows.
  ASSERT_EQ(rows.size(), 3u);
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].name);
    // Column 0 of the result is the row number, so case k is found at k + 1.
    for (size_t r = 0; r < 3; ++r) EXPECT_EQ(rows[r][k + 1], cases[k].texts[r]) << r;
  }
  // Five columns were given another type than the declared one, and each has a line with the first
  // value that does not fit. 123.45 is past 99.99, the largest NUMERIC(4,2), and -0.0 is named
  // because NUMERIC has no negative zero.
  EXPECT_EQ(pg().debug_notes,
            (std::vector<std::string>{
                "Column s_wide of SageDeclared is declared SMALLINT, but its value 40000 is beyond it: written as "
                "INTEGER",
                "Column i_wide of SageDeclared is declared INTEGER, but its value 1099511627776 is beyond it: written "
                "as BIGINT",
                "Column d_default of SageDeclared is declared NUMERIC(28,6), but its value 0.1234567 is not kept by "
                "it: written as DOUBLE PRECISION",
                "Column d_long of SageDeclared is declared NUMERIC(4,2), but its value 123.45 is not kept by it: "
                "written as DOUBLE PRECISION",
                "Column d_none of SageDeclared is declared NUMERIC(10,2), but its value -0.0 is not kept by it: "
                "written as DOUBLE PRECISION"}));
}

// Another session reads the old table in a long transaction while a replace
// swaps it: the reader keeps seeing the old rows, the swap waits for the
// reader's transaction to end and then succeeds, and a reader that comes
// meanwhile finds the new table, never none.
TEST_P(PostgresTest, AReaderInALongTransactionKeepsTheOldTableAndTheSwapWaitsForIt) {
  replace_database_table(target_.get(), numbered({1, 2}), "SageHeld");
  test_support::PostgresClient reader(pg().server(), pg().address().database);
  // The transaction stays open, so the lock that the first SELECT takes on the table is held until
  // COMMIT. Without BEGIN the lock would end with the statement, and the swap would have nothing
  // to wait for.
  reader.execute("BEGIN");
  EXPECT_EQ(reader.query("SELECT count(*) FROM \"SageHeld\""), std::vector<Row>{{T("2")}});
  std::string failure = "not done";
  std::thread replace([&] {
    failure = failure_text([&] { replace_database_table(target_.get(), numbered({7, 8, 9}), "SageHeld"); });
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(failure, "not done");  // the swap waits
  std::vector<Row> late;
  // This reader arrives while the swap is waiting and needs a thread, as its query may have to
  // wait behind the swap. Three rows show that it got the new table, neither the old one nor an
  // error about a table that does not exist.
  std::thread late_reader([&] {
    test_support::PostgresClient other(pg().server(), pg().address().database);
    late = other.query("SELECT count(*) FROM \"SageHeld\"");
  });
  // The old table is still readable in the open transaction although its successor is built and
  // waiting.
  EXPECT_EQ(reader.query("SELECT count(*) FROM \"SageHeld\""), std::vector<Row>{{T("2")}});
  reader.execute("COMMIT");
  // The two threads can end just after the COMMIT above; joined earlier, the test would wait for
  // itself.
  replace.join();
  late_reader.join();
  EXPECT_EQ(failure, "no failure");
  EXPECT_EQ(late, std::vector<Row>{{T("3")}});
  EXPECT_EQ(rows("SageHeld", "index").size(), 3u);
}

// The database lock: a second session waits the given time and answers 0
// while the first holds it, 1 once the first has ended.
TEST_P(PostgresTest, TheDatabaseLockIsHeldBySessionUntilItEnds) {
  const std::string database = pg().address().database;
  // The number is the wait in seconds. The statement answers with a row of 1 or 0, for whether the
  // lock was had, and the database's name.
  const std::string lock = database_lock_sql(kPostgresDialect, 1);
  // Held by pointer so that the session can be ended in the middle of the test; the lock goes with
  // it, without a statement to release it.
  auto first = std::make_unique<test_support::PostgresClient>(pg().server(), database);
  test_support::PostgresClient second(pg().server(), database);
  EXPECT_EQ(first->query(lock), (std::vector<Row>{{T("1"), database}}));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(second.query(lock), (std::vector<Row>{{T("0"), database}}));
  // A little less than the full second is asked for, to allow for clocks and rounding. An answer
  // given at once would still be caught.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  first.reset();
  EXPECT_EQ(second.query(lock), (std::vector<Row>{{T("1"), database}}));
}

// A missing database is made, named exactly as written, also by several
// runs at once; a password with the characters of connection strings
// reaches the server unchanged, and a wrong one fails without showing it.
TEST_P(PostgresTest, TheDatabaseIsMadeWhenMissingAndThePasswordGoesUnchanged) {
  const test_support::PostgresServer& server = pg().server();
  // The name has quotes of both kinds, a space and a part that reads like a connection setting.
  // Were it treated as a connection string, the target would end up in the database postgres; were
  // it quoted wrongly, CREATE DATABASE would fail.
  const std::string database = "quarrow new\"db 'x' dbname=postgres " + std::to_string(getpid());
  test_support::drop_postgresql_database(server, database);
  const PostgresAddress address{server.host, server.port, server.user, server.password, database};
  // Four threads find the database absent at about the same time, and one of them gets to create
  // it. The others must take its existence as success; each writes its outcome to its own slot.
  std::vector<std::thread> runs;
  std::vector<std::string> failures(4);
  for (size_t i = 0; i < failures.size(); ++i)
    runs.emplace_back([&, i] { failures[i] = failure_text([&] { ensure_postgresql_database(address); }); });
  for (auto& t : runs) t.join();
  EXPECT_EQ(failures, std::vector<std::string>(4, "no failure"));
  ensure_postgresql_database(address);  // already there: nothing to do
  // The target lives until the end of this statement, so its hold on the database is gone before
  // the target with the other user writes.
  replace_database_table(make_postgresql_target(address).get(), numbered({1}), "SageMade");
  test_support::PostgresClient admin(server);
  EXPECT_EQ(admin.query("SELECT pg_encoding_to_char(encoding) FROM pg_database WHERE datname = " + admin.quote(database)),
            std::vector<Row>{{T("UTF8")}});

  // Besides the characters with a meaning in addresses and connection strings, it ends in a host
  // setting, which would lead elsewhere if it were read as one.
  const std::string password = "p@ss/w:rd+ x;{}= 'q' \\ host=elsewhere";
  admin.execute("DROP ROLE IF EXISTS quarrow_pw");
  admin.execute("CREATE ROLE quarrow_pw LOGIN PASSWORD " + admin.quote(password));
  admin.execute("GRANT ALL ON DATABASE " + quote_identifier(kPostgresDialect, database) + " TO quarrow_pw");
  // Rights on a database do not include creating tables in its public schema, and a grant on a
  // schema acts in the database one is connected to. Hence the second grant and its separate
  // connection.
  test_support::PostgresClient(server, database).execute("GRANT ALL ON SCHEMA public TO quarrow_pw");
  const auto target = make_postgresql_target({server.host, server.port, "quarrow_pw", password, database});
  target->check();
  replace_database_table(target.get(), numbered({2}), "SagePw");
  // The wrong password is the right one with one more character, so a message that repeated it
  // would contain the right one too, and the search below finds both.
  const std::string text = failure_text(
      [&] { make_postgresql_target({server.host, server.port, "quarrow_pw", password + "!", database})->check(); });
  EXPECT_NE(text.find("password authentication failed"), std::string::npos) << text;
  EXPECT_EQ(text.find(password), std::string::npos);
  // The database goes first: PostgreSQL does not drop a role that still owns tables or holds
  // rights somewhere.
  test_support::drop_postgresql_database(server, database);
  admin.execute("DROP ROLE quarrow_pw");
}

INSTANTIATE_TEST_SUITE_P(Targets, PostgresTest, ::testing::Values(Kind::postgresql), kind_name);

// ---- SQLite only: what the file holds ----

TEST(SqliteTarget, FileThatIsNotADatabasePassesTheCheckAndEachWriteGivesSqlitesText) {
  test_support::ScratchFolder folder;
  // Longer than the 100 bytes of SQLite's file header, so that the file is judged by its content
  // and not for being short.
  const std::string junk = "Quarrow's notes, saved over the database by mistake.\n" + std::string(200, '.');
  folder.write("Quarrow.db", junk);
  const auto target = make_sqlite_target(folder / "Quarrow.db");
  target->check();  // opens and releases the file, running nothing in it
  EXPECT_EQ(failure_text([&] { replace_database_table(target.get(), numbered({1}), "SageTaxCodes"); }),
            "file is not a database");
  EXPECT_EQ(failure_text([&] { append_database_table(target.get(), numbered({1}), "LookupTable"); }),
            "file is not a database");
  // Two failed writes have left the bytes as they were, so the notes saved there by mistake can
  // still be rescued.
  EXPECT_EQ(folder.read("Quarrow.db"), junk);

  make_sqlite_target(folder / "New.db")->check();  // a missing file is created, empty
  EXPECT_TRUE(std::filesystem::exists(folder / "New.db"));
  // SQLite writes its header with the first change and not on opening, so a file that was just
  // checked has no bytes.
  EXPECT_EQ(folder.read("New.db"), "");
}

#ifndef _WIN32
// A database in a folder that cannot be written (its journal cannot be made
// beside it): the failure names the folder, not only SQLite's "disk I/O error".
TEST(SqliteTarget, AFolderThatCannotBeWrittenIsNamed) {
  test_support::ScratchFolder folder;
  const std::filesystem::path sub = folder / "ro";
  std::filesystem::create_directory(sub);
  const auto target = make_sqlite_target(sub / "Quarrow.db");
  // Written while the folder still allows it, so that the later failure comes from the journal and
  // not from a database that could not be created.
  replace_database_table(target.get(), numbered({1}), "SageOld");
  // Reading and entering stay allowed, so the database file can be found and opened; what is taken
  // away is the making of new files beside it.
  std::filesystem::permissions(sub, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // Permissions do not hold back a process run as root. If the probe file can be made, the replace
  // would succeed too and the test could show nothing.
  std::FILE* probe = std::fopen((sub / "probe").c_str(), "w");
  if (probe) std::fclose(probe);
  if (probe) {
    std::filesystem::permissions(sub, std::filesystem::perms::owner_all);
    GTEST_SKIP() << "the folder stays writable (run as root)";
  }
  const std::string text = failure_text([&] { replace_database_table(target.get(), numbered({2}), "SageOld"); });
  // Given back before the result is looked at, so that the scratch folder can be cleared away
  // however the check turns out.
  std::filesystem::permissions(sub, std::filesystem::perms::owner_all);
  EXPECT_TRUE(text.ends_with(": the folder " + base::utf8_of(sub) + " cannot be written")) << text;
}

// SQLite's own shell, as an analyst's tool would be, running `script` on the
// file until it is done; it touches "held" where the script says so.
class SqliteShell {
 public:
  SqliteShell(const test_support::ScratchFolder& folder, const std::string& script)
      : folder_(folder), shell_(nullptr, pclose) {
    folder.write("shell.sql", script);
    // The shell starts in the scratch folder, so that the script's touch puts the file held where
    // holding looks for it. The path stands in single quotes and may therefore not contain one.
    const std::string command = "cd '" + base::utf8_of(folder.path()) + "' && sqlite3 Quarrow.db < shell.sql";
    shell_.reset(popen(command.c_str(), "r"));
  }
  // Whether the shell reached ".shell touch held".
  bool holding() const {
    // Looks every 10 milliseconds, at most 1000 times, so it gives up after about ten seconds. It
    // stops at once if the process could not be started.
    for (int i = 0; i < 1000 && shell_ && !std::filesystem::exists(folder_ / "held"); ++i) usleep(10'000);
    return std::filesystem::exists(folder_ / "held");
  }
  // What the shell printed, once it has ended; its exit status in `status`.
  std::string finish(int& status) {
    std::string seen;
    char buffer[256];
    // Reads until the shell closes its output, which is when it ends, so this call waits for the
    // script's sleep too.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, shell_.get())) > 0;) seen.append(buffer, n);
    // The pointer is released first, or the deleter would close the stream a second time. If
    // finish is not reached, the deleter closes it and waits for the process.
    status = pclose(shell_.release());
    return seen;
  }

 private:
  const test_support::ScratchFolder& folder_;
  std::unique_ptr<FILE, int (*)(FILE*)> shell_;
};

// Another process holds a read transaction on the file while a replace runs,
// then ends it: the replace waits for it and succeeds. The reader sees the
// old rows throughout.
TEST(SqliteTarget, ReplaceWaitsForAnotherProcessesReadTransaction) {
  test_support::ScratchFolder folder;
  const auto target = make_sqlite_target(folder / "Quarrow.db");
  replace_database_table(target.get(), numbered({1, 2}), "SageHeld");

  // In SQLite a plain BEGIN takes no lock; the SELECT does. That is why the script touches held
  // after the first count, and why the second count, a second later, must still be 2.
  SqliteShell reader(folder,
                     "BEGIN;\nSELECT count(*) FROM SageHeld;\n.shell touch held\n.shell sleep 1\n"
                     "SELECT count(*) FROM SageHeld;\nCOMMIT;\n");
  ASSERT_TRUE(reader.holding()) << "the reader did not start";
  replace_database_table(target.get(), numbered({7, 8, 9}), "SageHeld");
  int status = -1;
  // Besides comparing both counts, this collects the process before the file is read for the final
  // check.
  EXPECT_EQ(reader.finish(status), "2\n2\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(sqlite_rows(folder / "Quarrow.db", "SELECT a FROM SageHeld ORDER BY a"),
            (std::vector<Row>{{T("7")}, {T("8")}, {T("9")}}));
}

// Another process holds the write lock for 5 s: the replace and the append
// begun meanwhile wait for it (as for any lock, up to 30 s) and succeed.
TEST(SqliteTarget, WritesWaitForAnotherProcessesWriteLock) {
  test_support::ScratchFolder folder;
  const auto target = make_sqlite_target(folder / "Quarrow.db");
  replace_database_table(target.get(), numbered({1, 2}), "SageHeld");

  // BEGIN IMMEDIATE takes the write lock without changing anything, so the file is blocked for
  // writers for five seconds and the script leaves no trace in it.
  SqliteShell writer(folder, "BEGIN IMMEDIATE;\n.shell touch held\n.shell sleep 5\nCOMMIT;\n");
  ASSERT_TRUE(writer.holding()) << "the writer did not start";
  std::string append_failure;
  std::thread append([&] {
    append_failure = failure_text([&] {
      // The append has a target of its own on the same file, so two connections wait for the lock
      // at once and must then also take turns with each other.
      append_database_table(make_sqlite_target(folder / "Quarrow.db").get(), numbered({4}), "LookupTable");
    });
  });
  const std::string replace_failure =
      failure_text([&] { replace_database_table(target.get(), numbered({7, 8, 9}), "SageHeld"); });
  append.join();
  EXPECT_EQ(replace_failure, "no failure");
  EXPECT_EQ(append_failure, "no failure");
  int status = -1;
  writer.finish(status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(sqlite_rows(folder / "Quarrow.db", "SELECT a FROM SageHeld ORDER BY a"),
            (std::vector<Row>{{T("7")}, {T("8")}, {T("9")}}));
  EXPECT_EQ(sqlite_rows(folder / "Quarrow.db", "SELECT a FROM LookupTable"), (std::vector<Row>{{T("4")}}));
}
#endif

// ---- MariaDB only: database creation and passwords ----

class MariaDbTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::private_odbc();
    const auto server = test_support::test_mariadb_server();
    if (!server) GTEST_SKIP() << "no test MariaDB server (scripts/test starts one)";
    server_ = *server;
  }
  test_support::MariaDbServer server_;
};

TEST_F(MariaDbTargetTest, MissingDatabaseIsCreated) {
  // The space, the backtick and the dash make the name invalid unless it is quoted with the
  // backtick doubled.
  const std::string database = "quarrow new`db-" + std::to_string(getpid());
  const MySqlAddress address{server_.host, server_.port, server_.user, server_.password, database};
  ensure_mysql_database(address);
  ensure_mysql_database(address);  // already there: nothing to do
  make_mysql_target(address)->check();
  test_support::MariaDbClient client(server_);
  // The character set is checked because it decides what later tables can hold: utf8mb4 takes
  // four-byte characters.
  EXPECT_EQ(client.query("SELECT default_character_set_name FROM information_schema.schemata WHERE schema_name = " +
                         client.quote(database)),
            std::vector<Row>{{T("utf8mb4")}});
  client.execute("DROP DATABASE " + quote_identifier(kMySqlDialect, database));
}

// A run that cannot have the database within the wait fails its write
// clearly; after that one wait its later writes only try, and once the other
// run has ended they write again.
TEST_F(MariaDbTargetTest, ASecondRunFailsClearlyWhenTheFirstHoldsTheDatabaseLongerThanTheWait) {
  const std::string database = "quarrow_held_" + std::to_string(getpid());
  const MySqlAddress address{server_.host, server_.port, server_.user, server_.password, database};
  ensure_mysql_database(address);
  auto first = make_mysql_target(address);
  // This write gives the first target the lock on the database, which it holds until it is reset
  // further down.
  replace_database_table(first.get(), numbered({1}), "SageFirst");
  const auto second = make_mysql_target(address);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failure_text([&] { replace_database_table(second.get(), numbered({2}), "SageSecond"); }),
            "another Quarrow run is writing database " + database);
  // One second less than the full wait is asked for, as leeway for the timing. A refusal without
  // waiting would fail here.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(kTargetLockWaitSeconds - 1));
  EXPECT_EQ(failure_text([&] { append_database_table(second.get(), numbered({2}), "LookupTable"); }),
            "another Quarrow run is writing database " + database);
  first.reset();
  // The same target that was refused twice writes now, so a refusal is not remembered as final;
  // the next write tries for the lock again.
  replace_database_table(second.get(), numbered({2}), "SageSecond");
  test_support::MariaDbClient(server_).execute("DROP DATABASE " + quote_identifier(kMySqlDialect, database));
}

// A user who may hold two connections: the target's lock and one more. While
// a build beside the writing thread holds the one more, the server refuses
// the write's connection: the write waits for the build to end and is made,
// and the target builds no more tables at once.
TEST_F(MariaDbTargetTest, AWriteRefusedByTheConnectionLimitWaitsForTheBuildBeside) {
  const std::string database = "quarrow_two_" + std::to_string(getpid());
  // The database's name serves as the user's name as well. It is made of letters, digits and
  // underscores, so it can stand unquoted in the statements below. The host part fits connections
  // over the loopback address.
  const std::string account = "'" + database + "'@'127.0.0.1'";
  test_support::MariaDbClient admin(server_);
  admin.execute("DROP DATABASE IF EXISTS " + database);
  admin.execute("DROP USER IF EXISTS " + account);
  admin.execute("CREATE DATABASE " + database);
  // The limit counts connections open at the same time. The lock takes one for as long as the
  // target lives, which leaves one for a build or for a write, but not for both.
  admin.execute("CREATE USER " + account + " IDENTIFIED BY 'two' WITH MAX_USER_CONNECTIONS 2");
  admin.execute("GRANT ALL PRIVILEGES ON " + database + ".* TO " + account);
  {
    const auto target = make_mysql_target({server_.host, server_.port, database, "two", database});
    // Also prepares the target, which offers more than one build at a time after its first write
    // and not before.
    replace_database_table(target.get(), numbered({1}), "SageFirst");  // the lock held from here on
    ASSERT_GT(target->concurrent_builds(), 1u);
    std::vector<int64_t> values(20000);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int64_t>(i);
    const table::ResultTable large = numbered(values);
    std::atomic<bool> loading{false};
    std::optional<BuiltTable> built;
    std::thread beside([&] {
      // The callback is called while rows are being loaded, so its sleep keeps the build's
      // connection open. The exchange lets just the first call sleep and at the same moment tells
      // the other thread that the connection is taken.
      built.emplace(*target, large, "SageLarge", [&](size_t) {
        // Holds its connection a while, in the middle of the load.
        if (!loading.exchange(true)) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }, BuildThread::beside);
    });
    while (!loading.load()) std::this_thread::yield();
    // Begun while the build sleeps with the second connection. Success means that the refused
    // connection was tried again after the build had ended, and not reported as a failure.
    EXPECT_EQ(failure_text([&] { replace_database_table(target.get(), numbered({2, 3}), "SageSecond"); }),
              "no failure");
    beside.join();
    // Having met the limit once, the target goes back to one build at a time, so that later writes
    // do not run into it again.
    EXPECT_EQ(target->concurrent_builds(), 1u);
    ASSERT_TRUE(built);
    // The build finished on the other thread; placing it is the writing thread's part and comes
    // after the join. The target is destroyed at the end of this block, before its user and
    // database are dropped.
    built->place();
  }
  test_support::MariaDbClient client(server_, database);
  EXPECT_EQ(client.query("SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE() "
                         "ORDER BY table_name"),
            (std::vector<Row>{{T("SageFirst")}, {T("SageLarge")}, {T("SageSecond")}}));
  // The sum 5 is 2 + 3, the rows of the write that had to wait, and the count shows the slowed
  // build arrived whole.
  EXPECT_EQ(client.query("SELECT (SELECT COUNT(*) FROM SageLarge), (SELECT SUM(a) FROM SageSecond)"),
            (std::vector<Row>{{T("20000"), T("5")}}));
  admin.execute("DROP DATABASE " + database);
  admin.execute("DROP USER " + account);
}

TEST_F(MariaDbTargetTest, PasswordReachesTheServerUnchanged) {
  const std::string user = "quarrow_pw";
  const std::string password = "p@ss/w:rd+ x;{}=";
  const std::string database = "quarrow_pw_" + std::to_string(getpid());
  test_support::MariaDbClient admin(server_);
  admin.execute("DROP USER IF EXISTS 'quarrow_pw'@'127.0.0.1'");
  admin.execute("CREATE USER 'quarrow_pw'@'127.0.0.1' IDENTIFIED BY " + admin.quote(password));
  admin.execute("CREATE DATABASE " + quote_identifier(kMySqlDialect, database));
  admin.execute("GRANT ALL PRIVILEGES ON " + quote_identifier(kMySqlDialect, database) + ".* TO 'quarrow_pw'@'127.0.0.1'");

  // One after the other: each holds the database's lock until it ends.
  const std::function<std::unique_ptr<DatabaseTarget>()> targets[] = {
      [&] { return make_mysql_target({server_.host, server_.port, user, password, database}); },
      [&] {
        return make_odbc_target(MariaDbBackend::odbc_connection_string(server_, database, user, password),
                                kMySqlDialect);
      }};
  for (const auto& make : targets) {
    // Lives for one turn of the loop, so its lock is free when the next way of connecting is
    // tried.
    const auto target = make();
    target->check();
    replace_database_table(target.get(), numbered({1}), "SagePw");
  }
  // Has one character more than the right password, so the message is searched for the right one
  // and a repeated wrong one is found as well.
  const auto wrong = make_mysql_target({server_.host, server_.port, user, password + "!", database});
  try {
    wrong->check();
    FAIL();
  } catch (const Failure& e) {
    EXPECT_NE(std::string(e.what()).find("Access denied"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find(password), std::string::npos);
  }
  admin.execute("DROP DATABASE " + quote_identifier(kMySqlDialect, database));
  admin.execute("DROP USER 'quarrow_pw'@'127.0.0.1'");
}

}  // namespace
}  // namespace quarrow::writers
