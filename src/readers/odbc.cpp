#include "readers/odbc.h"

#include <utility>

#include "base/failure.h"
#include "base/utf8.h"

namespace quarrow::readers {

OdbcHandle::OdbcHandle(OdbcHandle&& other) noexcept
    : type_(other.type_), handle_(std::exchange(other.handle_, nullptr)) {}

OdbcHandle& OdbcHandle::operator=(OdbcHandle&& other) noexcept {
  if (this != &other) {
    if (handle_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, handle_);
    type_ = other.type_;
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

OdbcHandle::~OdbcHandle() {
  if (handle_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, handle_);
}

std::string odbc_diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string text;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[2048] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, message,
                                        static_cast<SQLSMALLINT>(std::size(message)), &length);
    if (!SQL_SUCCEEDED(rc)) break;
    if (!text.empty()) text += "; ";
    text += '[';
    base::append_utf8_of_utf16(reinterpret_cast<const char16_t*>(state), 5, text);
    text += "] ";
    size_t units = 0;
    while (units < std::size(message) && message[units] != 0) ++units;
    base::append_utf8_of_utf16(reinterpret_cast<const char16_t*>(message), units, text);
  }
  return text;
}

void check_odbc(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, std::string_view what) {
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
  std::string text = handle ? odbc_diagnostics(type, handle) : std::string();
  if (text.empty()) text = std::string(what) + " failed";
  throw Failure(text);
}

OdbcStatement::OdbcStatement(OdbcConnection& connection) {
  SQLHANDLE h = SQL_NULL_HANDLE;
  check_odbc(SQLAllocHandle(SQL_HANDLE_STMT, connection.get(), &h), SQL_HANDLE_DBC, connection.get(),
             "SQLAllocHandle");
  handle_ = OdbcHandle(SQL_HANDLE_STMT, h);
}

void OdbcStatement::check(SQLRETURN rc, std::string_view what) const {
  check_odbc(rc, SQL_HANDLE_STMT, handle_.get(), what);
}

void OdbcStatement::execute_direct(std::string_view sql) {
  std::u16string wide = base::utf16_of_utf8(sql);
  check(SQLExecDirectW(get(), reinterpret_cast<SQLWCHAR*>(wide.data()), static_cast<SQLINTEGER>(wide.size())),
        "SQLExecDirect");
}

OdbcConnection OdbcConnection::open(const std::string& connection_string) {
  SQLHANDLE env = SQL_NULL_HANDLE;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
    throw Failure("cannot allocate an ODBC environment");
  OdbcHandle env_handle(SQL_HANDLE_ENV, env);
  check_odbc(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
             SQL_HANDLE_ENV, env, "SQLSetEnvAttr");
  SQLHANDLE dbc = SQL_NULL_HANDLE;
  check_odbc(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_HANDLE_ENV, env, "SQLAllocHandle");
  OdbcConnection connection(std::move(env_handle), OdbcHandle(SQL_HANDLE_DBC, dbc));
  std::u16string wide = base::utf16_of_utf8(connection_string);
  const SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(wide.data()),
                                         static_cast<SQLSMALLINT>(wide.size()), nullptr, 0, nullptr,
                                         SQL_DRIVER_NOPROMPT);
  check_odbc(rc, SQL_HANDLE_DBC, dbc, "SQLDriverConnect");
  connection.connected_ = true;
  return connection;
}

OdbcConnection& OdbcConnection::operator=(OdbcConnection&& other) noexcept {
  if (this != &other) {
    disconnect();
    dbc_ = std::move(other.dbc_);
    env_ = std::move(other.env_);
    connected_ = std::exchange(other.connected_, false);
  }
  return *this;
}

OdbcConnection::~OdbcConnection() { disconnect(); }

void OdbcConnection::disconnect() noexcept {
  if (connected_ && dbc_) SQLDisconnect(dbc_.get());
  connected_ = false;
}

void OdbcConnection::execute(std::string_view sql) {
  OdbcStatement statement(*this);
  statement.execute_direct(sql);
}

void OdbcConnection::set_autocommit(bool on) {
  check_odbc(SQLSetConnectAttr(get(), SQL_ATTR_AUTOCOMMIT,
                               reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF),
                               SQL_IS_UINTEGER),
             SQL_HANDLE_DBC, get(), "SQLSetConnectAttr");
}

void OdbcConnection::commit() {
  check_odbc(SQLEndTran(SQL_HANDLE_DBC, get(), SQL_COMMIT), SQL_HANDLE_DBC, get(), "SQLEndTran");
}

void OdbcConnection::rollback() noexcept { SQLEndTran(SQL_HANDLE_DBC, get(), SQL_ROLLBACK); }

std::string odbc_quote_value(std::string_view value) {
  const bool needs = value.find_first_of(";{}") != std::string_view::npos ||
                     (!value.empty() && (value.front() == ' ' || value.back() == ' '));
  if (!needs) return std::string(value);
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

}  // namespace quarrow::readers
