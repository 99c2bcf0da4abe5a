// An ODBC driver for the tests: the SQLite ODBC driver with one quirk of a
// real driver switched on. It is linked against the SQLite ODBC driver, so
// every entry point it does not define is that driver's own (the driver
// manager looks the entry points up in this library and what it links); the
// few it defines call the same driver's functions and then act out the quirk.
//
// The quirk is read from QUARROW_TEST_DRIVER_QUIRK when a connection is made,
// and holds for every statement from then on:
//   unwritten-indicators  no length indicator written for a non-NULL value
//                         (bytes excepted)
//   no-wide-characters    SQL_C_WCHAR refused at SQLBindCol and SQLGetData
//   no-row-arrays         a row array above one row refused
//   row-arrays-of-7       row arrays cut to 7 rows
//   no-total              SQLGetData reports SQL_NO_TOTAL for a value cut off
//   fetch-fails:STATE     a fetch after a statement's first rows fails with STATE
//   no-wide-characters-fetch-fails:STATE  both of these
//   no-parameters         SQLBindParameter refused
// Anything else, or nothing: the driver as it is.
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The driver manager looks entry points up by their plain C names, so they need C linkage and must
// be visible outside the library. The helpers stay in unnamed namespaces.
#define QUIRK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One value holds at a time, so a combination of two quirks needs an enumerator of its own, and
// each check for either part has to include it.
enum class Quirk {
  none,
  unwritten_indicators,
  no_wide_characters,
  no_row_arrays,
  row_arrays_of_7,
  no_total,
  fetch_fails,
  no_wide_characters_fetch_fails,
  no_parameters
};

bool refuses_wide(Quirk q) { return q == Quirk::no_wide_characters || q == Quirk::no_wide_characters_fetch_fails; }

// What SQLBindCol was given, kept so that a fetch can save and restore the indicators. The array
// belongs to the caller and has to stay valid while the column is bound; null means that none was
// given.
struct Binding {
  SQLSMALLINT c_type = 0;
  SQLLEN* indicators = nullptr;
};

struct Diagnostic {
  std::string sqlstate;
  std::string message;
};

// An entry comes into being the first time a call looks its handle up with [], so allocation needs
// no wrapper. rows_fetched counts from the last SQLExecDirect.
struct Statement {
  std::map<SQLUSMALLINT, Binding> bindings;
  SQLULEN rows_fetched = 0;
};

// The state of the whole library, shared by every connection of the process.
struct State {
  // Guards every other member. It is not recursive, so quirk(), fail() and forget_diagnostic(),
  // which lock it themselves, must not be called while it is held.
  std::mutex mutex;
  // Looked up afresh in each call, so a new connection also changes the behaviour of statements on
  // connections made earlier.
  Quirk quirk = Quirk::none;
  std::string fetch_state;                  // fetch-fails
  std::map<SQLHANDLE, Statement> statements;
  // Holds at most one record for a handle; a newer failure replaces the older one.
  std::map<SQLHANDLE, Diagnostic> diagnostics;  // of this library's own failures
};

State& state() {
  static State s;
  return s;
}

// The SQLite ODBC driver's own function `name`.
template <typename F>
F real(const char* name) {
  // Looking a name up through this handle finds the target driver's function although this library
  // exports the same name. A plain call to SQLFetch from here could come back to this library's
  // own SQLFetch and never end.
  static void* driver = dlopen(QUARROW_QUIRK_TARGET_DRIVER, RTLD_LAZY | RTLD_LOCAL);
  return driver ? reinterpret_cast<F>(dlsym(driver, name)) : nullptr;
}
// Takes both the type and the text from one name: REAL(SQLFetch) is
// real<decltype(&SQLFetch)>("SQLFetch").
#define REAL(name) real<decltype(&name)>(#name)

// Both connect functions call this before the real connect, so the variable need only be set while
// the connection is being made.
void read_quirk() {
  const char* text = std::getenv("QUARROW_TEST_DRIVER_QUIRK");
  const std::string q = text ? text : "";
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Reset first, so an unknown or empty name leaves no quirk over from an earlier connection.
  s.quirk = Quirk::none;
  if (q == "unwritten-indicators") s.quirk = Quirk::unwritten_indicators;
  if (q == "no-wide-characters") s.quirk = Quirk::no_wide_characters;
  if (q == "no-row-arrays") s.quirk = Quirk::no_row_arrays;
  if (q == "row-arrays-of-7") s.quirk = Quirk::row_arrays_of_7;
  if (q == "no-total") s.quirk = Quirk::no_total;
  if (q == "no-parameters") s.quirk = Quirk::no_parameters;
  // rfind with position 0 matches only at the start of the text, so the longer name below, which
  // begins with "no-", is not taken for this one. The prefix has 12 characters:
  // "fetch-fails:08S01" leaves "08S01".
  if (q.rfind("fetch-fails:", 0) == 0) {
    s.quirk = Quirk::fetch_fails;
    s.fetch_state = q.substr(12);
  }
  if (q.rfind("no-wide-characters-fetch-fails:", 0) == 0) {
    s.quirk = Quirk::no_wide_characters_fetch_fails;
    s.fetch_state = q.substr(31);
  }
}

Quirk quirk() {
  std::lock_guard lock(state().mutex);
  return state().quirk;
}

// Records a failure of this library and returns rc, so a caller can refuse in a single return
// statement. The record stays until the next wrapped call that forgets it, or until the handle is
// freed.
SQLRETURN fail(SQLHANDLE handle, std::string sqlstate, std::string message, SQLRETURN rc = SQL_ERROR) {
  // Makes the state exactly five characters: "HY" becomes "HY000", and a longer text is cut. The
  // six-byte copies in SQLGetDiagRec and SQLError depend on this length.
  sqlstate.resize(5, '0');
  std::lock_guard lock(state().mutex);
  state().diagnostics[handle] = {std::move(sqlstate), "[Quirks]" + std::move(message)};
  return rc;
}

// In ODBC a new call on a handle discards its earlier diagnostics. An old record left here would
// hide the driver's own, because the diagnostic functions look in this map first.
void forget_diagnostic(SQLHANDLE handle) {
  std::lock_guard lock(state().mutex);
  state().diagnostics.erase(handle);
}

// Copies a text into an ODBC output buffer.
void put_text(const std::string& text, SQLCHAR* out, SQLSMALLINT room, SQLSMALLINT* length) {
  // Reports the full length even when the text is cut: for 10 characters and room for 5, the
  // caller gets 4 characters, a terminator and the length 10.
  if (length) *length = static_cast<SQLSMALLINT>(text.size());
  if (out && room > 0) {
    const size_t n = std::min(text.size(), static_cast<size_t>(room - 1));
    std::memcpy(out, text.data(), n);
    out[n] = 0;
  }
}

bool fixed_or_text(SQLSMALLINT c_type) { return c_type != SQL_C_BINARY; }

}  // namespace

QUIRK_EXPORT SQLRETURN SQL_API SQLConnect(SQLHDBC dbc, SQLCHAR* dsn, SQLSMALLINT dsn_length, SQLCHAR* user,
                                          SQLSMALLINT user_length, SQLCHAR* password, SQLSMALLINT password_length) {
  read_quirk();
  return REAL(SQLConnect)(dbc, dsn, dsn_length, user, user_length, password, password_length);
}

QUIRK_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC dbc, SQLHWND window, SQLCHAR* in, SQLSMALLINT in_length,
                                                SQLCHAR* out, SQLSMALLINT out_room, SQLSMALLINT* out_length,
                                                SQLUSMALLINT completion) {
  read_quirk();
  return REAL(SQLDriverConnect)(dbc, window, in, in_length, out, out_room, out_length, completion);
}

QUIRK_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT direction,
                                                SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN size, SQLSMALLINT digits,
                                                SQLPOINTER value, SQLLEN room, SQLLEN* indicator) {
  forget_diagnostic(stmt);
  if (quirk() == Quirk::no_parameters) return fail(stmt, "HYC00", "Optional feature not implemented");
  return REAL(SQLBindParameter)(stmt, number, direction, c_type, sql_type, size, digits, value, room, indicator);
}

QUIRK_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER value,
                                          SQLLEN room, SQLLEN* indicator) {
  forget_diagnostic(stmt);
  // Refused before the real driver sees the call, so an earlier binding of the column stays as it
  // was.
  if (refuses_wide(quirk()) && c_type == SQL_C_WCHAR)
    return fail(stmt, "HY003", "Program type out of range");
  const SQLRETURN rc = REAL(SQLBindCol)(stmt, column, c_type, value, room, indicator);
  // Only a binding the driver accepted is recorded, and a null value pointer removes the column's
  // entry.
  if (SQL_SUCCEEDED(rc)) {
    std::lock_guard lock(state().mutex);
    auto& bindings = state().statements[stmt].bindings;
    if (value == nullptr) bindings.erase(column);
    else bindings[column] = {c_type, indicator};
  }
  return rc;
}

QUIRK_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER value,
                                          SQLLEN room, SQLLEN* indicator) {
  forget_diagnostic(stmt);
  const Quirk q = quirk();
  if (refuses_wide(q) && c_type == SQL_C_WCHAR)
    return fail(stmt, "07006", "Received an unsupported type from the data source.\nIt cannot be read.");
  // The caller's own value from before the call. Putting it back later looks the same as an
  // indicator that was never written.
  const SQLLEN before = indicator ? *indicator : 0;
  const SQLRETURN rc = REAL(SQLGetData)(stmt, column, c_type, value, room, indicator);
  if (!indicator || !SQL_SUCCEEDED(rc)) return rc;
  // Success with info is taken to mean a value that was cut off. The caller then no longer learns
  // how much is left and has to read on until plain success.
  if (q == Quirk::no_total && rc == SQL_SUCCESS_WITH_INFO && *indicator != SQL_NULL_DATA) *indicator = SQL_NO_TOTAL;
  // A NULL keeps its mark, since the indicator is the only place where it is reported.
  if (q == Quirk::unwritten_indicators && *indicator != SQL_NULL_DATA && fixed_or_text(c_type)) *indicator = before;
  return rc;
}

namespace {

// The indicators of a statement's bound columns that the driver would not
// have written, as they were before a fetch.
struct Unwritten {
  // Each pair holds the address of a caller's indicator array and a copy of its contents.
  std::vector<std::pair<SQLLEN*, std::vector<SQLLEN>>> saved;
};

// The size starts as 1, so a driver that leaves it unwritten counts as fetching single rows; 0 is
// taken as 1 too.
size_t row_array_size(SQLHSTMT stmt) {
  SQLULEN size = 1;
  REAL(SQLGetStmtAttr)(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &size, 0, nullptr);
  return size == 0 ? 1 : size;
}

template <typename Fetch>
SQLRETURN fetch_with_quirks(SQLHSTMT stmt, const Fetch& fetch) {
  // SQLFetch and SQLFetchScroll share this path and differ only in the real call passed in as
  // fetch. The order is: failure quirk, saving the indicators, the real fetch, counting rows,
  // restoring.
  forget_diagnostic(stmt);
  const Quirk q = quirk();
  if (q == Quirk::fetch_fails || q == Quirk::no_wide_characters_fetch_fails) {
    std::unique_lock lock(state().mutex);
    // The first fetch goes through and a later one fails: with blocks of 7 rows, the first 7
    // arrive and the second fetch reports the failure.
    if (state().statements[stmt].rows_fetched > 0) {
      const std::string sqlstate = state().fetch_state;
      // Unlocked by hand because fail() takes the same mutex and would otherwise wait for ever.
      // The state is copied before that, while still guarded.
      lock.unlock();
      return fail(stmt, sqlstate, "The connection to the data source was lost\nin the middle of a table.");
    }
  }
  Unwritten unwritten;
  const size_t rows = row_array_size(stmt);
  if (q == Quirk::unwritten_indicators) {
    // The whole row array is saved, since the number of rows is known only after the fetch.
    // Indicators are taken to lie one after another, as in column-wise binding.
    std::lock_guard lock(state().mutex);
    for (const auto& [column, b] : state().statements[stmt].bindings)
      if (b.indicators && fixed_or_text(b.c_type)) unwritten.saved.push_back({b.indicators, {b.indicators, b.indicators + rows}});
  }
  const SQLRETURN rc = fetch();
  if (SQL_SUCCEEDED(rc)) {
    SQLULEN* fetched = nullptr;
    REAL(SQLGetStmtAttr)(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0, nullptr);
    // Without a rows-fetched pointer from the caller, a successful fetch counts as one row.
    const size_t count = fetched ? *fetched : 1;
    {
      std::lock_guard lock(state().mutex);
      state().statements[stmt].rows_fetched += count;
    }
    // Only rows that were really fetched are put back: with an array of 7 and 3 rows delivered,
    // entries 0 to 2 are restored where they are not NULL.
    for (auto& [indicators, before] : unwritten.saved)
      for (size_t r = 0; r < count && r < before.size(); ++r)
        if (indicators[r] != SQL_NULL_DATA) indicators[r] = before[r];
  }
  return rc;
}

}  // namespace

QUIRK_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT stmt) {
  return fetch_with_quirks(stmt, [&] { return REAL(SQLFetch)(stmt); });
}

QUIRK_EXPORT SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT stmt, SQLSMALLINT orientation, SQLLEN offset) {
  return fetch_with_quirks(stmt, [&] { return REAL(SQLFetchScroll)(stmt, orientation, offset); });
}

QUIRK_EXPORT SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value,
                                              SQLINTEGER length) {
  forget_diagnostic(stmt);
  if (attribute == SQL_ATTR_ROW_ARRAY_SIZE) {
    // ODBC passes integer attributes inside the pointer argument itself, so this is a number and
    // not an address to read from.
    const auto rows = reinterpret_cast<SQLULEN>(value);
    if (quirk() == Quirk::no_row_arrays && rows > 1) return fail(stmt, "HYC00", "Optional feature not implemented");
    if (quirk() == Quirk::row_arrays_of_7 && rows > 7) {
      // A request for 100 rows sets 7 in the real driver and returns success with info and state
      // 01S02. The caller has to read the attribute back to learn the size in force.
      const SQLRETURN rc = REAL(SQLSetStmtAttr)(stmt, attribute, reinterpret_cast<SQLPOINTER>(SQLULEN{7}), length);
      return SQL_SUCCEEDED(rc) ? fail(stmt, "01S02", "Option value changed", SQL_SUCCESS_WITH_INFO) : rc;
    }
  }
  return REAL(SQLSetStmtAttr)(stmt, attribute, value, length);
}

QUIRK_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
  forget_diagnostic(stmt);
  {
    std::lock_guard lock(state().mutex);
    // Starts the count again, so with a fetch-fails quirk the first fetch of each execution
    // succeeds even on a statement used before.
    state().statements[stmt].rows_fetched = 0;
  }
  return REAL(SQLExecDirect)(stmt, text, length);
}

QUIRK_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT stmt, SQLUSMALLINT option) {
  {
    std::lock_guard lock(state().mutex);
    // The comma joins both erasures under the one condition. They come before the real call
    // because a freed handle's value may be given out again at once.
    if (option == SQL_DROP) state().statements.erase(stmt), state().diagnostics.erase(stmt);
    // Once unbound, the caller may release its indicator arrays, so a later fetch must not read
    // through the old pointers. Other options, such as SQL_CLOSE, keep the bindings.
    if (option == SQL_UNBIND) state().statements[stmt].bindings.clear();
  }
  return REAL(SQLFreeStmt)(stmt, option);
}

QUIRK_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  {
    std::lock_guard lock(state().mutex);
    // The type is not looked at: erasing a handle that has no entry, such as an environment, does
    // nothing.
    state().statements.erase(handle);
    state().diagnostics.erase(handle);
  }
  return REAL(SQLFreeHandle)(type, handle);
}

// This library's own diagnostics: one record each; the driver's otherwise.
QUIRK_EXPORT SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                             SQLCHAR* sqlstate, SQLINTEGER* native, SQLCHAR* message,
                                             SQLSMALLINT room, SQLSMALLINT* length) {
  {
    std::lock_guard lock(state().mutex);
    const auto it = state().diagnostics.find(handle);
    if (it != state().diagnostics.end()) {
      // Answering SQL_NO_DATA from record 2 on ends a caller's loop over the records.
      if (record != 1) return SQL_NO_DATA;
      // Five characters and the terminator, a length that fail() makes sure of.
      if (sqlstate) std::memcpy(sqlstate, it->second.sqlstate.c_str(), 6);
      if (native) *native = 0;
      put_text(it->second.message, message, room, length);
      return SQL_SUCCESS;
    }
  }
  return REAL(SQLGetDiagRec)(type, handle, record, sqlstate, native, message, room, length);
}

QUIRK_EXPORT SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                               SQLSMALLINT field, SQLPOINTER info, SQLSMALLINT room,
                                               SQLSMALLINT* length) {
  {
    std::lock_guard lock(state().mutex);
    const auto it = state().diagnostics.find(handle);
    if (it != state().diagnostics.end()) {
      // Record 0 is the header, whose only field answered here is the number of records. For
      // record 1 only the state is given; any other request gets SQL_NO_DATA, even one the real
      // driver could answer.
      if (record == 0 && field == SQL_DIAG_NUMBER) {
        *static_cast<SQLINTEGER*>(info) = 1;
        return SQL_SUCCESS;
      }
      if (record == 1 && field == SQL_DIAG_SQLSTATE) {
        put_text(it->second.sqlstate, static_cast<SQLCHAR*>(info), room, length);
        return SQL_SUCCESS;
      }
      return SQL_NO_DATA;
    }
  }
  return REAL(SQLGetDiagField)(type, handle, record, field, info, room, length);
}

QUIRK_EXPORT SQLRETURN SQL_API SQLError(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR* sqlstate,
                                        SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT room,
                                        SQLSMALLINT* length) {
  {
    std::lock_guard lock(state().mutex);
    const auto it = state().diagnostics.find(stmt);
    // Of the three handles only the statement is looked up here; a call for a connection or an
    // environment goes on to the real driver.
    if (stmt != SQL_NULL_HSTMT && it != state().diagnostics.end()) {
      if (sqlstate) std::memcpy(sqlstate, it->second.sqlstate.c_str(), 6);
      if (native) *native = 0;
      // Copied out before the erase, which destroys the text that the iterator refers to. The next
      // SQLError on this statement then reaches the real driver.
      put_text(it->second.message, message, room, length);
      state().diagnostics.erase(it);  // SQLError hands out each record once
      return SQL_SUCCESS;
    }
  }
  return REAL(SQLError)(env, dbc, stmt, sqlstate, native, message, room, length);
}
