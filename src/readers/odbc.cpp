#include "readers/odbc.h"

#include <utility>

#include "base/platform.h"
#include "base/quoted_text.h"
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

namespace {

// Room for most messages at the first call; a longer one is read again whole.
constexpr SQLSMALLINT kFirstMessageUnits = 256;

std::string utf8_of(const SQLWCHAR* data, size_t most) {
  size_t units = 0;
  while (units < most && data[units] != 0) ++units;
  std::string out;
  base::append_utf8_of_utf16(reinterpret_cast<const char16_t*>(data), units, out);
  return out;
}

std::string text_of(const std::vector<OdbcDiagnostic>& records, std::string_view fallback) {
  if (records.empty()) return std::string(fallback);
  std::string text;
  for (const OdbcDiagnostic& r : records) {
    if (!text.empty()) text += "; ";
    text += '[';
    text += r.sqlstate;
    text += "] ";
    text += r.message;
  }
  return text;
}

}  // namespace

std::string utf8_of_driver_bytes(std::string_view bytes) {
  if (base::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  base::append_utf8_of_ansi_code_page(bytes, out);
  return out;
}

namespace {

// The records read as 8-bit characters, each decoded on its own.
std::vector<OdbcDiagnostic> narrow_diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<OdbcDiagnostic> records;
  std::vector<SQLCHAR> message(kFirstMessageUnits);
  for (SQLSMALLINT i = 1; i > 0; ++i) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    auto read = [&] {
      return SQLGetDiagRec(type, handle, i, state, &native, message.data(), static_cast<SQLSMALLINT>(message.size()),
                           &length);
    };
    SQLRETURN rc = read();
    if (!SQL_SUCCEEDED(rc)) break;
    if (length >= 0 && static_cast<size_t>(length) >= message.size()) {
      message.assign(static_cast<size_t>(length) + 1, 0);
      rc = read();
      if (!SQL_SUCCEEDED(rc)) break;
    }
    const auto text = [](const SQLCHAR* p, size_t most) {
      size_t n = 0;
      while (n < most && p[n] != 0) ++n;
      return utf8_of_driver_bytes(std::string_view(reinterpret_cast<const char*>(p), n));
    };
    records.push_back({text(state, 5), native, text(message.data(), message.size())});
  }
  return records;
}

}  // namespace

std::vector<OdbcDiagnostic> odbc_diagnostics(SQLSMALLINT type, SQLHANDLE handle, bool narrow) {
  std::vector<OdbcDiagnostic> records;
  if (handle == SQL_NULL_HANDLE) return records;
  if (narrow) return narrow_diagnostics(type, handle);
  std::vector<SQLWCHAR> message(kFirstMessageUnits);
  for (SQLSMALLINT i = 1; i > 0; ++i) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    auto read = [&] {
      return SQLGetDiagRecW(type, handle, i, state, &native, message.data(),
                            static_cast<SQLSMALLINT>(message.size()), &length);
    };
    SQLRETURN rc = read();
    if (!SQL_SUCCEEDED(rc)) break;
    // The length is the whole text's, in characters, whatever fitted.
    if (length >= 0 && static_cast<size_t>(length) >= message.size()) {
      message.assign(static_cast<size_t>(length) + 1, 0);
      rc = read();
      if (!SQL_SUCCEEDED(rc)) break;
    }
    records.push_back({utf8_of(state, 5), native, utf8_of(message.data(), message.size())});
  }
  return records;
}

OdbcFailure::OdbcFailure(std::vector<OdbcDiagnostic> records, std::string_view fallback, std::string_view context)
    : Failure((context.empty() ? std::string() : std::string(context) + ": ") + text_of(records, fallback)),
      records_(std::move(records)) {}

void check_odbc(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, std::string_view what) {
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
  throw OdbcFailure(odbc_diagnostics(type, handle), std::string(what) + " failed");
}

OdbcStatement::OdbcStatement(OdbcConnection& connection) {
  SQLHANDLE h = SQL_NULL_HANDLE;
  check_odbc(SQLAllocHandle(SQL_HANDLE_STMT, connection.get(), &h), SQL_HANDLE_DBC, connection.get(),
             "SQLAllocHandle");
  handle_ = OdbcHandle(SQL_HANDLE_STMT, h);
  narrow_ = connection.driver_traits().narrow_texts;
}

void OdbcStatement::check(SQLRETURN rc, std::string_view what) const {
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
  throw OdbcFailure(odbc_diagnostics(SQL_HANDLE_STMT, handle_.get(), narrow_), std::string(what) + " failed");
}

void OdbcStatement::execute_direct(std::string_view sql) {
  if (narrow_) {
    // As written: the driver manager would turn the wide form into 8-bit
    // characters one by one, which no longer says what was written.
    std::string bytes(sql);
    check(SQLExecDirect(get(), reinterpret_cast<SQLCHAR*>(bytes.data()), static_cast<SQLINTEGER>(bytes.size())),
          "SQLExecDirect");
    return;
  }
  std::u16string wide = base::utf16_of_utf8(sql);
  check(SQLExecDirectW(get(), reinterpret_cast<SQLWCHAR*>(wide.data()), static_cast<SQLINTEGER>(wide.size())),
        "SQLExecDirect");
}

OdbcConnection OdbcConnection::allocate() {
  SQLHANDLE env = SQL_NULL_HANDLE;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
    throw Failure("cannot allocate an ODBC environment");
  OdbcHandle env_handle(SQL_HANDLE_ENV, env);
  check_odbc(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
             SQL_HANDLE_ENV, env, "SQLSetEnvAttr");
  SQLHANDLE dbc = SQL_NULL_HANDLE;
  check_odbc(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_HANDLE_ENV, env, "SQLAllocHandle");
  return OdbcConnection(std::move(env_handle), OdbcHandle(SQL_HANDLE_DBC, dbc));
}

OdbcConnection OdbcConnection::open(const std::string& connection_string) {
  OdbcConnection connection = allocate();
  std::u16string wide = base::utf16_of_utf8(connection_string);
  const SQLRETURN rc = SQLDriverConnectW(connection.get(), nullptr, reinterpret_cast<SQLWCHAR*>(wide.data()),
                                         static_cast<SQLSMALLINT>(wide.size()), nullptr, 0, nullptr,
                                         SQL_DRIVER_NOPROMPT);
  check_odbc(rc, SQL_HANDLE_DBC, connection.get(), "SQLDriverConnect");
  connection.connected_ = true;
  return connection;
}

OdbcConnection OdbcConnection::connect(std::string_view dsn, std::string_view user, std::string_view password) {
  std::u16string values[] = {base::utf16_of_utf8(dsn), base::utf16_of_utf8(user), base::utf16_of_utf8(password)};
  for (const std::u16string& v : values)
    if (v.size() > size_t{0x7FFF}) throw Failure("a data source name, user or password is too long");
  const auto arg = [](std::u16string& v) { return reinterpret_cast<SQLWCHAR*>(v.data()); };
  const auto length = [](const std::u16string& v) { return static_cast<SQLSMALLINT>(v.size()); };
  OdbcConnection connection = allocate();
  // The wide form, as every call here: the Windows build relies on the wide functions.
  const SQLRETURN rc = SQLConnectW(connection.get(), arg(values[0]), length(values[0]), arg(values[1]),
                                   length(values[1]), arg(values[2]), length(values[2]));
  if (!SQL_SUCCEEDED(rc))
    throw OdbcFailure(odbc_diagnostics(SQL_HANDLE_DBC, connection.get()), "SQLConnect failed",
                      "cannot connect to the data source " + std::string(dsn));
  connection.connected_ = true;
  // Quarrow only ever reads the accounts data; where the driver takes this,
  // nothing sent on the connection can change it.
  SQLSetConnectAttr(connection.get(), SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY),
                    SQL_IS_UINTEGER);
  return connection;
}

OdbcConnection& OdbcConnection::operator=(OdbcConnection&& other) noexcept {
  if (this != &other) {
    disconnect();
    dbc_ = std::move(other.dbc_);
    env_ = std::move(other.env_);
    connected_ = std::exchange(other.connected_, false);
    traits_ = std::move(other.traits_);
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

SQLRETURN OdbcConnection::set_autocommit(bool on) noexcept {
  return SQLSetConnectAttr(get(), SQL_ATTR_AUTOCOMMIT,
                           reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER);
}

void OdbcConnection::begin_transaction() {
  check_odbc(set_autocommit(false), SQL_HANDLE_DBC, get(), "SQLSetConnectAttr");
}

void OdbcConnection::commit() {
  check_odbc(SQLEndTran(SQL_HANDLE_DBC, get(), SQL_COMMIT), SQL_HANDLE_DBC, get(), "SQLEndTran");
  check_odbc(set_autocommit(true), SQL_HANDLE_DBC, get(), "SQLSetConnectAttr");
}

void OdbcConnection::rollback() noexcept {
  SQLEndTran(SQL_HANDLE_DBC, get(), SQL_ROLLBACK);
  set_autocommit(true);
}

std::string odbc_quote_value(std::string_view value) {
  const bool needs = value.find_first_of(";{}") != std::string_view::npos ||
                     (!value.empty() && (value.front() == ' ' || value.back() == ' '));
  if (!needs) return std::string(value);
  return base::quoted_text(value, '{', '}');
}

bool odbc_driver_installed(std::string_view name) {
  SQLHANDLE env = SQL_NULL_HANDLE;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return true;
  const OdbcHandle env_handle(SQL_HANDLE_ENV, env);
  if (!SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)))
    return true;
  const std::u16string wanted = base::utf16_of_utf8(name);
  SQLWCHAR description[512];
  SQLWCHAR attributes[2048];
  SQLSMALLINT description_length = 0, attributes_length = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (;;) {
    const SQLRETURN rc = SQLDriversW(env, direction, description, SQLSMALLINT(std::size(description)), &description_length,
                                     attributes, SQLSMALLINT(std::size(attributes)), &attributes_length);
    if (rc == SQL_NO_DATA) return false;
    if (!SQL_SUCCEEDED(rc)) return true;
    direction = SQL_FETCH_NEXT;
    const std::u16string found(reinterpret_cast<const char16_t*>(description));
    if (found == wanted) return true;
  }
}

}  // namespace quarrow::readers
