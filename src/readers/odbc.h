#pragma once
// Move-only owners of ODBC handles, and the one place where ODBC diagnostics
// are read and become failures. An OdbcConnection owns its environment, so it
// can be moved and dropped on its own.
#include "base/windows_api.h"  // Windows' ODBC headers use its types without including it
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"

namespace quarrow::readers {

// Owns one ODBC handle of a given type; frees it on destruction.
class OdbcHandle {
 public:
  OdbcHandle() = default;
  OdbcHandle(SQLSMALLINT type, SQLHANDLE handle) : type_(type), handle_(handle) {}
  OdbcHandle(OdbcHandle&& other) noexcept;
  OdbcHandle& operator=(OdbcHandle&& other) noexcept;
  OdbcHandle(const OdbcHandle&) = delete;
  OdbcHandle& operator=(const OdbcHandle&) = delete;
  ~OdbcHandle();

  SQLHANDLE get() const { return handle_; }
  SQLSMALLINT type() const { return type_; }
  explicit operator bool() const { return handle_ != SQL_NULL_HANDLE; }

 private:
  SQLSMALLINT type_ = 0;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// One diagnostic record of an ODBC handle.
struct OdbcDiagnostic {
  std::string sqlstate;    // five characters, such as "42S02"
  SQLINTEGER native = 0;   // the driver's or the server's own error code
  std::string message;     // whole, however long the driver reports it
};

// Every diagnostic record of a handle, in order; empty when it has none.
// `narrow`: read as 8-bit characters (a connection whose driver refuses wide
// ones, whose texts the driver manager would widen byte by byte), each
// message decoded as utf8_of_driver_bytes does.
std::vector<OdbcDiagnostic> odbc_diagnostics(SQLSMALLINT type, SQLHANDLE handle, bool narrow = false);

// 8-bit text of a driver that refuses wide characters: UTF-8 where the bytes
// are valid UTF-8, else in the system's 8-bit code page (Windows: the ANSI
// code page; elsewhere Windows-1252).
std::string utf8_of_driver_bytes(std::string_view bytes);

// The failure of an ODBC call. Its text is "[SQLSTATE] message" of every
// record joined by "; ", or `fallback` when there is no record, after
// "{context}: " when a context is given; the records stay available for
// callers that act on a state or a native code.
class OdbcFailure : public Failure {
 public:
  OdbcFailure(std::vector<OdbcDiagnostic> records, std::string_view fallback, std::string_view context = {});
  const std::vector<OdbcDiagnostic>& records() const { return records_; }

 private:
  std::vector<OdbcDiagnostic> records_;
};

// Throws OdbcFailure with the handle's records unless `rc` is a success or
// SQL_NO_DATA; the fallback text is "`what` failed".
void check_odbc(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, std::string_view what);

class OdbcConnection;

// How long a read of a source connection may go without a row before it is
// cancelled (zero: for ever), and what ends the process when the driver
// does not give a cancelled read back (quiet_watch.h); `unanswered` is
// called from a watcher thread with the failure's text and does not return.
struct SourceWatch {
  std::chrono::milliseconds quiet{0};
  std::function<void(const std::string& text)> unanswered;
};

// One statement on a connection. On a connection whose driver refuses wide
// characters (its traits' narrow_texts, as the statement is made), the
// statement's texts go as 8-bit characters: the query as UTF-8 bytes, the
// diagnostics decoded by utf8_of_driver_bytes.
class OdbcStatement {
 public:
  explicit OdbcStatement(OdbcConnection& connection);
  SQLHSTMT get() const { return handle_.get(); }
  bool narrow() const { return narrow_; }
  // Throws with this statement's diagnostics unless `rc` is a success.
  void check(SQLRETURN rc, std::string_view what) const;
  void execute_direct(std::string_view sql);

 private:
  OdbcHandle handle_;
  bool narrow_ = false;
};

class OdbcConnection {
 public:
  // Connects with a full connection string; throws OdbcFailure. For a
  // driver that needs attributes; every value put in it must be quoted
  // (odbc_quote_value), and even so some drivers ignore the quoting.
  static OdbcConnection open(const std::string& connection_string);
  // Connects to the data source named `dsn` with its user and password as
  // separate arguments (SQLConnect), which no driver parses as attributes,
  // whatever they hold; throws OdbcFailure, whose text begins "cannot
  // connect to the data source {dsn}: ". The connection asks the driver
  // for read-only access (SQL_ATTR_ACCESS_MODE); a driver that refuses, or
  // takes it without enforcing it, is read all the same. Then it switches
  // the session of the engine the driver names (SQL_DBMS_NAME) to that
  // engine's own read-only mode, where it has one (kReadOnlySessions);
  // read_only_note() says which mode was set, or that none was. The
  // connection's reads are bound by `watch` (quiet_watch.h), and so is the
  // connecting: the driver is asked for a login timeout of as long
  // (SQL_ATTR_LOGIN_TIMEOUT), and one that does not keep to it ends the
  // process through watch.unanswered.
  static OdbcConnection connect(std::string_view dsn, std::string_view user, std::string_view password,
                                const SourceWatch& watch = {});

  OdbcConnection(OdbcConnection&&) noexcept = default;
  OdbcConnection& operator=(OdbcConnection&&) noexcept;
  ~OdbcConnection();

  SQLHDBC get() const { return dbc_.get(); }
  // Runs one statement that returns no rows.
  void execute(std::string_view sql);
  // A transaction: begin_transaction() leaves auto-commit, and commit() or
  // rollback() end the transaction and return to auto-commit. rollback()
  // never throws, so that a guard can call it while a failure unwinds.
  void begin_transaction();
  void commit();
  void rollback() noexcept;

  // What the reader has learnt about this connection's driver, kept for its
  // later reads, and the notes of what it decided that its caller has yet to
  // report (each decision once): see read_result_table.
  struct DriverTraits {
    bool probed = false;             // the driver was asked for wide characters once
    bool narrow_texts = false;       // the driver refuses wide characters: texts as SQL_C_CHAR
    // Columns, by name, that held an 8-bit text that was not UTF-8: from then
    // on their texts are read in the system's 8-bit code page.
    std::set<std::string> eight_bit_columns;
    std::vector<std::string> notes;  // in order
  };
  DriverTraits& driver_traits() { return traits_; }
  // Whether the driver takes bound parameters (SQLBindParameter); asked once.
  bool takes_parameters();
  // What connect() set of the engine's read-only session, for a Debug line.
  const std::string& read_only_note() const { return read_only_note_; }
  // The bound on its reads; none unless set.
  const SourceWatch& watch() const { return watch_; }
  void set_watch(SourceWatch watch) { watch_ = std::move(watch); }

 private:
  OdbcConnection(OdbcHandle env, OdbcHandle dbc) : env_(std::move(env)), dbc_(std::move(dbc)) {}
  // An environment and a connection handle, not yet connected.
  static OdbcConnection allocate();
  void disconnect() noexcept;
  SQLRETURN set_autocommit(bool on) noexcept;
  void set_read_only_session();
  OdbcHandle env_;
  OdbcHandle dbc_;
  bool connected_ = false;
  DriverTraits traits_;
  int takes_parameters_ = -1;  // not asked yet
  std::string read_only_note_;
  SourceWatch watch_;
};

// An engine's own read-only mode for a session, by the name its driver
// gives (SQL_DBMS_NAME, compared from its start, ignoring case).
struct ReadOnlySession {
  std::string_view dbms;
  std::string_view statement;
};
inline constexpr ReadOnlySession kReadOnlySessions[] = {
    {"PostgreSQL", "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"},
    {"MariaDB", "SET SESSION TRANSACTION READ ONLY"},
    {"MySQL", "SET SESSION TRANSACTION READ ONLY"},
    {"SQLite", "PRAGMA query_only = 1"},
};

// A connection-string value wrapped in braces (with "}" doubled) when it holds
// ; { } or leading or trailing spaces, so it cannot add attributes; else as is.
std::string odbc_quote_value(std::string_view value);

// Whether the driver manager lists an installed driver of exactly this name
// (SQLDrivers; on Windows, the drivers of the program's own kind, 64-bit or
// 32-bit). True as well when the list cannot be read, so that the connection
// itself then tells what is wrong.
bool odbc_driver_installed(std::string_view name);

}  // namespace quarrow::readers
