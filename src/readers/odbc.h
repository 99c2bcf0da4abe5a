#pragma once
// Move-only owners of ODBC handles, and the one place where ODBC diagnostics
// become failure texts. An OdbcConnection owns its environment, so it can be
// moved and dropped on its own.
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <string_view>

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

// The text of every diagnostic record of a handle: "[SQLSTATE] message" joined by "; ".
std::string odbc_diagnostics(SQLSMALLINT type, SQLHANDLE handle);

// Throws quarrow::Failure with the handle's diagnostics unless `rc` is a success.
void check_odbc(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, std::string_view what);

class OdbcConnection;

// One statement on a connection.
class OdbcStatement {
 public:
  explicit OdbcStatement(OdbcConnection& connection);
  SQLHSTMT get() const { return handle_.get(); }
  // Throws with this statement's diagnostics unless `rc` is a success.
  void check(SQLRETURN rc, std::string_view what) const;
  void execute_direct(std::string_view sql);

 private:
  OdbcHandle handle_;
};

class OdbcConnection {
 public:
  // Connects with a full connection string; throws with the driver manager's text.
  static OdbcConnection open(const std::string& connection_string);

  OdbcConnection(OdbcConnection&&) noexcept = default;
  OdbcConnection& operator=(OdbcConnection&&) noexcept;
  ~OdbcConnection();

  SQLHDBC get() const { return dbc_.get(); }
  // Runs one statement that returns no rows.
  void execute(std::string_view sql);
  void set_autocommit(bool on);
  void commit();
  void rollback() noexcept;

 private:
  OdbcConnection(OdbcHandle env, OdbcHandle dbc) : env_(std::move(env)), dbc_(std::move(dbc)) {}
  void disconnect() noexcept;
  OdbcHandle env_;
  OdbcHandle dbc_;
  bool connected_ = false;
};

// A connection-string value wrapped in braces (with "}" doubled) when it holds
// ; { } or leading or trailing spaces, so it cannot add attributes; else as is.
std::string odbc_quote_value(std::string_view value);

}  // namespace quarrow::readers
