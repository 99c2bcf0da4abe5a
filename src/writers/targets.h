#pragma once
// The target databases and their addresses. Each target keeps only its
// address; every call opens its own connection and closes it at the end.
// Passwords travel only inside these addresses and the connection calls:
// nothing here prints, logs or puts them into a failure text.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "writers/database_target.h"
#include "writers/sql_dialect.h"

namespace quarrow::writers {

// Each target's Info lines (the work tables it drops, how it writes) go to
// `note`, when set.

// An SQLite file; opening it creates it when missing.
std::unique_ptr<DatabaseTarget> make_sqlite_target(std::filesystem::path path, TargetNote note = {});

struct MySqlAddress {
  std::string host;
  unsigned port = 0;  // 0: the client library's default (3306)
  std::string user;
  std::string password;  // passed to the server unchanged
  std::string database;
};

// A MySQL (or MariaDB) database, spoken to with utf8mb4. Rows are loaded as
// local data; where the server refuses that, they go by INSERT statements,
// and `note`, when set, hears one line saying so (once per target).
std::unique_ptr<DatabaseTarget> make_mysql_target(MySqlAddress address, TargetNote note = {});

// Connects to the server without a database and creates `address.database`
// (utf8mb4) when the server does not have it.
void ensure_mysql_database(const MySqlAddress& address);

struct PostgresAddress {
  std::string host;   // empty: libpq's default (its socket, or PGHOST)
  unsigned port = 0;  // 0: 5432
  std::string user;
  std::string password;  // passed to the server unchanged
  std::string database;  // taken as the name itself, never as connection options
};

// A PostgreSQL database, through libpq, spoken to in UTF-8. Rows go in by
// COPY ... FROM STDIN. Every other connection setting (TLS by PGSSLMODE, a
// service file by PGSERVICE) is libpq's own, from its environment. Numbers
// take the narrower types (SMALLINT, INTEGER, NUMERIC(p,s)) their source
// declares where every value of the column fits; `debug` is told why where
// one does not.
std::unique_ptr<DatabaseTarget> make_postgresql_target(PostgresAddress address, TargetNote note = {},
                                                       TargetNote debug = {});

// Connects to the server's database "postgres" and creates `address.database`
// (UTF-8) when the server does not have it; another run creating it
// meanwhile is no failure.
void ensure_postgresql_database(const PostgresAddress& address);

inline constexpr const char* kSqlServerDriver = "ODBC Driver 17 for SQL Server";

struct OdbcTargetAddress {
  std::string driver = kSqlServerDriver;
  std::string server;  // host, optionally "host,port" or "host\instance"
  std::string database;
  std::string user;
  std::string password;
};

// DRIVER={driver};SERVER=...;DATABASE=...;UID=...;PWD=...; every value
// brace-quoted where it needs it, so that no value can add attributes.
std::string sqlserver_connection_string(const OdbcTargetAddress& address);

// The failure's text when the driver manager has no driver of that name.
std::string sqlserver_driver_missing_text(std::string_view driver);

// A SQL Server database through ODBC. Throws quarrow::Failure
// (sqlserver_driver_missing_text) when the driver is not installed, before
// any connection is tried.
std::unique_ptr<DatabaseTarget> make_sqlserver_target(const OdbcTargetAddress& address, TargetNote note = {});

// Any ODBC target, with a full connection string and the dialect its server speaks.
std::unique_ptr<DatabaseTarget> make_odbc_target(std::string connection_string, const SqlDialect& dialect,
                                                 TargetNote note = {});

}  // namespace quarrow::writers
