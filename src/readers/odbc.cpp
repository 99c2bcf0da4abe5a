/*
 * Wraps ODBC handles, statements and connections in owning objects and turns failing return codes
 * into exceptions that carry the driver's diagnostic records. A connection starts in allocate,
 * which makes the environment and connection handles, and is then opened by open or connect;
 * statements are allocated from it and run their text through execute_direct. Diagnostics are read
 * from the handle the failed call worked on, before that handle is freed. Whether the driver deals
 * in 8-bit texts decides both how a statement is sent and how its messages are decoded.
 */
#include "readers/odbc.h"

#include <utility>

#include "base/platform.h"
#include "base/quoted_text.h"
#include "base/utf8.h"
#include "readers/quiet_watch.h"

namespace quarrow::readers {

// The source is left null, so that the handle is freed once, by its new owner.
OdbcHandle::OdbcHandle(OdbcHandle&& other) noexcept
    : type_(other.type_), handle_(std::exchange(other.handle_, nullptr)) {}

OdbcHandle& OdbcHandle::operator=(OdbcHandle&& other) noexcept {
  if (this != &other) {
    // The handle held so far is freed with its own type, before type_ is overwritten by the
    // other's.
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

// Stops at the first zero unit or after `most` units, whichever comes first, so a buffer without a
// terminator is not read past its end.
std::string utf8_of(const SQLWCHAR* data, size_t most) {
  size_t units = 0;
  while (units < most && data[units] != 0) ++units;
  std::string out;
  base::append_utf8_of_utf16(reinterpret_cast<const char16_t*>(data), units, out);
  return out;
}

// Joins the records in the driver's order: two of them give "[08001] first; [01000] second". The
// fallback stands in when the driver left no record.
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

// Text that is valid UTF-8, plain ASCII included, is kept byte for byte; anything else is decoded
// as a whole from the ANSI code page. The two are not mixed within one text.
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
  // ODBC numbers diagnostic records from 1. The loop normally ends at the first record that cannot
  // be read; the condition ends it should the counter pass 32767 and turn negative.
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
    // The length leaves out the terminator, so a message of 256 characters does not fit a buffer
    // of 256: it is enlarged to 257 and the same record is read again. The lambda takes the
    // buffer's address and size at each call and so sees the new ones.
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

// An empty result is normal, for a null handle or one without records; the exception text then
// uses its fallback.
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
      // One more than the length, for the terminator: a text of 300 characters needs 301 units.
      // Asking again for the same record number gives the same record, now whole.
      message.assign(static_cast<size_t>(length) + 1, 0);
      rc = read();
      if (!SQL_SUCCEEDED(rc)) break;
    }
    records.push_back({utf8_of(state, 5), native, utf8_of(message.data(), message.size())});
  }
  return records;
}

// The base class is initialised before the members, so text_of reads the records before they are
// moved into records_.
OdbcFailure::OdbcFailure(std::vector<OdbcDiagnostic> records, std::string_view fallback, std::string_view context)
    : Failure((context.empty() ? std::string() : std::string(context) + ": ") + text_of(records, fallback)),
      records_(std::move(records)) {}

// SQL_NO_DATA passes as no failure, since SQL_SUCCEEDED does not cover it; a caller that cares
// must look at the code itself. The handle given must be the one that holds the diagnostics, which
// for a failed allocation is the parent.
void check_odbc(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, std::string_view what) {
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
  throw OdbcFailure(odbc_diagnostics(type, handle), std::string(what) + " failed");
}

OdbcStatement::OdbcStatement(OdbcConnection& connection) {
  SQLHANDLE h = SQL_NULL_HANDLE;
  // A statement that could not be allocated has no records of its own, so they are read from the
  // connection.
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
    // The length is passed explicitly, in bytes here and in UTF-16 units in the wide form below.
    // The local copy gives the call the writable pointer its signature asks for.
    check(SQLExecDirect(get(), reinterpret_cast<SQLCHAR*>(bytes.data()), static_cast<SQLINTEGER>(bytes.size())),
          "SQLExecDirect");
    return;
  }
  std::u16string wide = base::utf16_of_utf8(sql);
  check(SQLExecDirectW(get(), reinterpret_cast<SQLWCHAR*>(wide.data()), static_cast<SQLINTEGER>(wide.size())),
        "SQLExecDirect");
}

// Makes both handles without connecting; connected_ is set by open and connect once their connect
// call has succeeded.
OdbcConnection OdbcConnection::allocate() {
  SQLHANDLE env = SQL_NULL_HANDLE;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
    throw Failure("cannot allocate an ODBC environment");
  // Owned from here on, so that a throw from the checks below still frees the environment.
  OdbcHandle env_handle(SQL_HANDLE_ENV, env);
  // The ODBC version must be set before a connection handle can be allocated from the environment.
  check_odbc(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
             SQL_HANDLE_ENV, env, "SQLSetEnvAttr");
  SQLHANDLE dbc = SQL_NULL_HANDLE;
  check_odbc(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_HANDLE_ENV, env, "SQLAllocHandle");
  return OdbcConnection(std::move(env_handle), OdbcHandle(SQL_HANDLE_DBC, dbc));
}

// Connects by a full connection string and without any prompt. Unlike connect, it asks for no
// read-only access and stores no watch.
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

OdbcConnection OdbcConnection::connect(std::string_view dsn, std::string_view user, std::string_view password,
                                       const SourceWatch& watch) {
  std::u16string values[] = {base::utf16_of_utf8(dsn), base::utf16_of_utf8(user), base::utf16_of_utf8(password)};
  // The lengths go to SQLConnectW as SQLSMALLINT, whose largest value is 0x7FFF (32767); a longer
  // text would turn into a wrong length in the cast.
  for (const std::u16string& v : values)
    if (v.size() > size_t{0x7FFF}) throw Failure("a data source name, user or password is too long");
  const auto arg = [](std::u16string& v) { return reinterpret_cast<SQLWCHAR*>(v.data()); };
  const auto length = [](const std::u16string& v) { return static_cast<SQLSMALLINT>(v.size()); };
  OdbcConnection connection = allocate();
  // Rounded up, because the attribute takes whole seconds and 0 means no limit: 1500 ms asks for 2
  // seconds, and half a second for 1 rather than for an endless wait. It must be set before
  // connecting. The result is not checked, so a driver without this attribute still gets its
  // attempt.
  const auto login_timeout = std::chrono::ceil<std::chrono::seconds>(watch.quiet);
  if (login_timeout.count() > 0)
    SQLSetConnectAttr(connection.get(), SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(login_timeout.count())), SQL_IS_UINTEGER);
  // Stays in scope until the function returns, so the read-only steps after the connect call run
  // under it too.
  const QuietWatch connecting(watch, quiet_connect_unanswered_text(watch.quiet));
  // The wide form, as every call here: the Windows build relies on the wide functions.
  const SQLRETURN rc = SQLConnectW(connection.get(), arg(values[0]), length(values[0]), arg(values[1]),
                                   length(values[1]), arg(values[2]), length(values[2]));
  // Tested here rather than by check_odbc, so that the message can name the data source.
  if (!SQL_SUCCEEDED(rc))
    throw OdbcFailure(odbc_diagnostics(SQL_HANDLE_DBC, connection.get()), "SQLConnect failed",
                      "cannot connect to the data source " + std::string(dsn));
  // Set before the remaining steps, so that the destructor disconnects if one of them throws.
  connection.connected_ = true;
  // Quarrow only ever reads the accounts data; where the driver takes this,
  // nothing sent on the connection can change it.
  SQLSetConnectAttr(connection.get(), SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY),
                    SQL_IS_UINTEGER);
  connection.set_read_only_session();
  connection.watch_ = watch;
  return connection;
}

namespace {

// The engine's name as the driver gives it; empty when it gives none.
std::string dbms_name(SQLHDBC dbc) {
  // SQLGetInfoW takes the buffer size in bytes, hence sizeof, whereas utf8_of counts units and
  // gets 128.
  SQLWCHAR name[128] = {};
  SQLSMALLINT bytes = 0;
  if (!SQL_SUCCEEDED(SQLGetInfoW(dbc, SQL_DBMS_NAME, name, sizeof name, &bytes))) return {};
  return utf8_of(name, std::size(name));
}

// Setting bit 0x20 maps an ASCII capital to its small letter: 'M' (0x4D) and 'm' (0x6D) both
// become 0x6D.
bool starts_with_ignoring_case(std::string_view text, std::string_view start) {
  if (text.size() < start.size()) return false;
  for (size_t i = 0; i < start.size(); ++i)
    if ((text[i] | 0x20) != (start[i] | 0x20)) return false;
  return true;
}

}  // namespace

// The first entry whose name starts the engine's name decides, so in kReadOnlySessions a longer
// name must stand before a shorter one that begins it. The outcome is kept as a sentence in
// read_only_note_; a refused statement is noted there and does not end the connection.
void OdbcConnection::set_read_only_session() {
  const std::string dbms = dbms_name(get());
  const std::string shown = dbms.empty() ? "an engine it does not name" : dbms;
  for (const ReadOnlySession& mode : kReadOnlySessions) {
    if (!starts_with_ignoring_case(dbms, mode.dbms)) continue;
    try {
      execute(mode.statement);
      read_only_note_ = ("The data source (" + shown + ") is read in a read-only session: " +
                              std::string(mode.statement) + ".");
    } catch (const Failure& e) {
      read_only_note_ = ("The data source (" + shown + ") refused its read-only session (" +
                              std::string(mode.statement) + "): " + e.what() +
                              ". Only reading statements are sent to it.");
    }
    // Reached after a refusal too: no further entry is tried.
    return;
  }
  read_only_note_ = ("The data source (" + shown +
                          ") has no read-only session mode known to Quarrow: it is read with read-only access "
                          "asked of its driver, and only reading statements are sent to it.");
}

// The answer is kept in takes_parameters_: negative while not yet asked, then 0 or 1, so the
// driver is asked once per connection.
bool OdbcConnection::takes_parameters() {
  if (takes_parameters_ < 0) {
    // Asked, and tried on a statement of its own: a driver manager may say
    // yes for a driver that then refuses the bind.
    SQLUSMALLINT supported = SQL_FALSE;
    // No is the answer until the bind succeeds. If allocating the probe throws, later calls return
    // false instead of trying again.
    takes_parameters_ = 0;
    if (SQL_SUCCEEDED(SQLGetFunctions(get(), SQL_API_SQLBINDPARAMETER, &supported)) && supported == SQL_TRUE) {
      OdbcStatement probe(*this);
      char value[2] = "1";
      SQLLEN length = 1;
      // The probe is bound but not executed, so no statement reaches the data source and the local
      // buffers need not outlive this block.
      takes_parameters_ = SQL_SUCCEEDED(SQLBindParameter(probe.get(), 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0,
                                                         value, sizeof value, &length))
                              ? 1
                              : 0;
    }
  }
  return takes_parameters_ == 1;
}

OdbcConnection& OdbcConnection::operator=(OdbcConnection&& other) noexcept {
  if (this != &other) {
    // The old connection must be closed while its handle is still held.
    disconnect();
    // The connection handle is replaced before the environment, because ODBC does not free an
    // environment that still has a connection allocated from it.
    dbc_ = std::move(other.dbc_);
    env_ = std::move(other.env_);
    // The source no longer counts as connected, so its destructor will not disconnect.
    connected_ = std::exchange(other.connected_, false);
    traits_ = std::move(other.traits_);
    takes_parameters_ = other.takes_parameters_;
    read_only_note_ = std::move(other.read_only_note_);
    watch_ = std::move(other.watch_);
  }
  return *this;
}

// Disconnecting comes before the members free their handles, since ODBC refuses to free a
// connection handle that is still connected.
OdbcConnection::~OdbcConnection() { disconnect(); }

// May be called repeatedly: once connected_ is false it does nothing. The handles stay allocated.
void OdbcConnection::disconnect() noexcept {
  if (connected_ && dbc_) SQLDisconnect(dbc_.get());
  connected_ = false;
}

// The statement is freed on return, so any rows it produced are dropped; this suits statements run
// for their effect.
void OdbcConnection::execute(std::string_view sql) {
  OdbcStatement statement(*this);
  statement.execute_direct(sql);
}

// Returns the code instead of throwing, so that commit can check it and rollback, which is
// noexcept, can ignore it.
SQLRETURN OdbcConnection::set_autocommit(bool on) noexcept {
  return SQLSetConnectAttr(get(), SQL_ATTR_AUTOCOMMIT,
                           reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER);
}

// ODBC has no call that begins a transaction: with autocommit off, the next statement opens one,
// which lasts until commit or rollback.
void OdbcConnection::begin_transaction() {
  check_odbc(set_autocommit(false), SQL_HANDLE_DBC, get(), "SQLSetConnectAttr");
}

// If SQLEndTran fails, the throw skips the second step and autocommit stays off; rollback then
// ends the transaction and turns it on again.
void OdbcConnection::commit() {
  check_odbc(SQLEndTran(SQL_HANDLE_DBC, get(), SQL_COMMIT), SQL_HANDLE_DBC, get(), "SQLEndTran");
  check_odbc(set_autocommit(true), SQL_HANDLE_DBC, get(), "SQLSetConnectAttr");
}

void OdbcConnection::rollback() noexcept {
  SQLEndTran(SQL_HANDLE_DBC, get(), SQL_ROLLBACK);
  set_autocommit(true);
}

// Braces are needed where a character or an outer space would be misread in a connection string:
// "a;b" and " ab" are quoted, while "a b" and an empty value are returned as they are.
std::string odbc_quote_value(std::string_view value) {
  const bool needs = value.find_first_of(";{}") != std::string_view::npos ||
                     (!value.empty() && (value.front() == ' ' || value.back() == ' '));
  if (!needs) return std::string(value);
  return base::quoted_text(value, '{', '}');
}

// Answers false only after the whole driver list was read without a match. If the environment or
// the list cannot be had, it answers true, so that a failed lookup is not taken for a missing
// driver.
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
    // A description or attribute list cut to its buffer comes back as success with information,
    // which counts as success here, so the walk goes on.
    if (!SQL_SUCCEEDED(rc)) return true;
    direction = SQL_FETCH_NEXT;
    const std::u16string found(reinterpret_cast<const char16_t*>(description));
    // Compared unit by unit: a name that differs in case does not match.
    if (found == wanted) return true;
  }
}

}  // namespace quarrow::readers
