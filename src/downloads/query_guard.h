#pragma once
// The guard of configured queries: only one reading statement is sent to
// the accounts data. A configured query is read as each SQL dialect that a
// data source may speak reads it (kDialectReadings: MySQL and MariaDB with
// and without backslash escapes, PostgreSQL, SQLite and the standard), with
// its quotes, quoted names and comments, and is refused when any reading
// finds:
//   - a first word other than SELECT or WITH (after blanks, comments and
//     opening brackets);
//   - a word that changes data or definitions, or runs other statements,
//     outside quotes and comments (kRefusedWords; INTO covers SELECT ... INTO
//     and INTO OUTFILE / DUMPFILE; REPLACE, INSERT and TRUNCATE are taken as
//     the string or number functions of those names when an opening bracket
//     follows them at once);
//   - more than one statement (a last ";" with nothing but blanks and
//     comments after it is dropped);
//   - a comment that MySQL or MariaDB runs as code (/*! ... */, /*M! ... */);
//   - a parameter marker (?) outside quotes, as the filters' values take the
//     markers;
//   - a text that ends inside a quote, a quoted name or a block comment.
// Conservative by design: a query that some dialect could read as more than
// one reading statement is refused, even where the data source's own
// dialect would not.
#include <string>
#include <string_view>

namespace quarrow::downloads {

// The words refused outside quotes and comments, upper case.
// DECLARE to BULK are SQL Server's, whose batches need no ";" between statements.
inline constexpr std::string_view kRefusedWords[] = {
    "DELETE",  "UPDATE", "INSERT", "REPLACE", "MERGE",    "CREATE", "DROP",   "ALTER",   "TRUNCATE", "GRANT",
    "REVOKE",  "CALL",   "EXEC",   "EXECUTE", "ATTACH",   "DETACH", "PRAGMA", "INTO",    "LOAD",     "COPY",
    "DECLARE", "KILL",   "BACKUP", "RESTORE", "SHUTDOWN", "DBCC",   "BULK",
};

// The configured query `sql` of `table` as it is sent: unchanged, but for a
// last ";" and what follows it. Throws quarrow::Failure "the configured query
// for {table} ..." with the reason when it is refused.
std::string reading_statement(std::string_view sql, std::string_view table);

}  // namespace quarrow::downloads
