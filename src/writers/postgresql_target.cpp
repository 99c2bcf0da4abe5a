// The PostgreSQL target, through libpq. A table's rows go in by one COPY ...
// FROM STDIN in COPY's binary form, formatted a chunk at a time while the
// server takes them (the binary form spares the server the parsing of
// numbers and dates, which is most of its work on the text form). DDL is transactional here: a replace builds, drops and
// renames in one transaction, so a reader sees the old table or the new one,
// never none. Each writing session waits up to kTargetLockWaitSeconds for a
// lock on a table (a reader's long transaction on the old one), then fails.
//
// Stored forms, each value exactly or not at all: whole numbers BIGINT,
// floating values DOUBLE PRECISION (the shortest text that reads back as the
// same double), or narrower where the source declares it and every value of
// the column fits (numeric_types below): SMALLINT and INTEGER for whole
// numbers declared of 2 and 4 bytes, NUMERIC(p,s) for decimals declared so;
// yes/no BOOLEAN, dates DATE, times
// TIME and date-and-times TIMESTAMP with six fraction digits, texts TEXT,
// byte strings BYTEA. TIMESTAMP and TIME keep microseconds: a column with a
// value finer than that is a TEXT column of the values' own texts (six
// fraction digits, nine where a value has them), with an Info line, rather
// than a column of values rounded into others. A value PostgreSQL cannot hold
// fails the table's write with the reason: a text holding a NUL character,
// a name longer than PostgreSQL's 63 bytes (it would cut it), a date or
// date-and-time beyond PostgreSQL's range, and what the server refuses.
#include <libpq-fe.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.h"
#include "table/cell_text.h"
#include "writers/database_target_session.h"
#include "writers/targets.h"

namespace quarrow::writers {
// Its own namespace: a unity build compiles this file with the other targets'.
namespace pg {
namespace {

struct ConnectionFinish {
  void operator()(PGconn* c) const noexcept { PQfinish(c); }
};
struct ResultClear {
  void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using Connection = std::unique_ptr<PGconn, ConnectionFinish>;
using Result = std::unique_ptr<PGresult, ResultClear>;

// Whether a time or date-and-time cell has a fraction finer than a microsecond.
bool finer_than_microseconds(const table::Cell& c) {
  if (c.type == table::CellType::time) return c.time.nanos % 1000 != 0;
  return c.type == table::CellType::datetime && c.datetime.time.nanos % 1000 != 0;
}

// The longest name PostgreSQL keeps whole (NAMEDATALEN - 1); it cuts longer ones.
constexpr size_t kMaxNameBytes = 63;

// libpq's texts on one line: they end with a line break and may hold more
// (a hint after a tab), each joined to the one before by a space.
std::string trimmed(const char* text) {
  std::string s;
  bool pending = false;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '\n' || *p == '\r' || *p == '\t') {
      pending = !s.empty();
      continue;
    }
    if (pending && s.back() != ' ') s += ' ';
    pending = false;
    s += *p;
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s.empty() ? "the PostgreSQL server gave no reason" : s;
}

// The server's message of a failed result, with its detail; where the
// statement waited in vain for a lock, how long it waited.
std::string result_failure(PGconn* c, const PGresult* r) {
  const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (!primary) return trimmed(PQerrorMessage(c));
  std::string text = primary;
  if (const char* detail = PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL)) text += std::string(": ") + detail;
  if (const char* context = PQresultErrorField(r, PG_DIAG_CONTEXT)) text += std::string(" (") + context + ")";
  const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  if (state && std::strcmp(state, "55P03") == 0)
    text += " (another session held the table for " + std::to_string(kTargetLockWaitSeconds) + " seconds)";
  return text;
}

void ignore_notice(void*, const char*) {}

// A connection to `database` on the address's server, whose statements wait
// up to kTargetLockWaitSeconds for a lock. Every value is passed as itself
// (keywords and values, the database name never expanded as connection
// options), and nothing of the password reaches a failure text.
Connection connect(const PostgresAddress& a, const std::string& database) {
  const std::string port = std::to_string(a.port ? a.port : 5432);
  const std::string options = "-c lock_timeout=" + std::to_string(kTargetLockWaitSeconds) + "s";
  const char* keywords[] = {"host",   "port",          "user",           "password", "dbname", "client_encoding",
                            "application_name", "options", nullptr};
  const char* values[] = {a.host.c_str(), port.c_str(), a.user.c_str(), a.password.c_str(), database.c_str(), "UTF8",
                          "Quarrow",      options.c_str(), nullptr};
  Connection c(PQconnectdbParams(keywords, values, 0));
  if (!c) throw Failure("cannot allocate a PostgreSQL connection");
  if (PQstatus(c.get()) != CONNECTION_OK) throw Failure(trimmed(PQerrorMessage(c.get())));
  // The server's notices ("table ... does not exist, skipping") are no one's concern.
  PQsetNoticeProcessor(c.get(), ignore_notice, nullptr);
  return c;
}

Result exec(PGconn* c, const std::string& sql) {
  Result r(PQexec(c, sql.c_str()));
  const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw Failure(result_failure(c, r.get()));
  return r;
}

// Whether a query with one text parameter returns a row.
bool any_row(PGconn* c, std::string_view sql, const std::string& parameter) {
  const char* values[] = {parameter.c_str()};
  Result r(PQexecParams(c, std::string(sql).c_str(), 1, nullptr, values, nullptr, nullptr, 0));
  if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK) throw Failure(result_failure(c, r.get()));
  return PQntuples(r.get()) > 0;
}

void check_name(std::string_view what, const std::string& name) {
  if (name.size() > kMaxNameBytes)
    throw Failure("the " + std::string(what) + " name '" + name + "' is longer than the " +
                  std::to_string(kMaxNameBytes) + " bytes PostgreSQL keeps of a name");
}

std::string nanosecond_text(const table::Cell& c) {
  std::string s;
  if (c.type == table::CellType::time) table::append_time(s, c.time, 9);
  else table::append_datetime(s, c.datetime, 9);
  return s;
}

// ---- Narrower numeric types, by what the source declares ----

// NUMERIC's own bounds on a declared precision and scale.
constexpr uint32_t kMaxNumericPrecision = 1000;

// The whole-number types, narrowest first, with the range each holds.
struct WholeType {
  uint8_t bytes;
  SqlType type;
  std::string_view name;
  int64_t min, max;
};
constexpr WholeType kWholeTypes[] = {
    {2, SqlType::smallint, "SMALLINT", std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()},
    {4, SqlType::integer, "INTEGER", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()},
    {8, SqlType::bigint, "BIGINT", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()},
};

bool is_whole_type(SqlType t) { return t == SqlType::smallint || t == SqlType::integer || t == SqlType::bigint; }

// A double that is a whole number within 64 bits, as that number.
std::optional<int64_t> whole_of(double v) {
  // 2^63 is the first double beyond int64_t; -2^63 is its least value.
  if (!(v >= -0x1p63 && v < 0x1p63) || std::trunc(v) != v) return std::nullopt;
  return static_cast<int64_t>(v);
}

// A number as the shortest decimal text without an exponent that reads back
// as it (a whole number as its digits): the value of a decimal of the
// source that the double was read from, whenever the source's decimal has
// no more significant digits than a double keeps. The text lives in the
// object until its next call.
class DecimalText {
 public:
  std::string_view of(const table::Cell& c) {
    const std::to_chars_result r = c.type == table::CellType::integer
                                       ? std::to_chars(buffer_, buffer_ + sizeof buffer_, c.integer)
                                       : std::to_chars(buffer_, buffer_ + sizeof buffer_, c.floating,
                                                       std::chars_format::fixed);
    return {buffer_, static_cast<size_t>(r.ptr - buffer_)};
  }

 private:
  // The longest: the least subnormal double, 5e-324, "0." and 324 digits.
  char buffer_[400];
};

// Whether a cell is kept by NUMERIC(precision,scale): its shortest text
// (DecimalText) has no more than `scale` digits after the point and
// `precision` in all, counting the scale's. Written with `scale` digits
// after the point, it then reads back as the same value; a cell that needs
// more digits would be rounded into another, and is not kept. NUMERIC has
// no negative zero, no infinities, no NaN.
bool numeric_keeps(const table::Cell& c, uint32_t precision, uint32_t scale, DecimalText& text) {
  if (c.type == table::CellType::floating && (!std::isfinite(c.floating) || (std::signbit(c.floating) && c.floating == 0)))
    return false;
  const std::string_view t = text.of(c);
  const size_t point = std::min(t.find('.'), t.size());
  if (point < t.size() && t.size() - point - 1 > scale) return false;
  size_t first = t.front() == '-' ? 1 : 0;
  while (first < point && t[first] == '0') ++first;
  return point - first + scale <= precision;
}

std::string text_of(const table::Cell& c) {
  std::string s;
  append_cell_text(s, c);
  return s;
}

// What a column of numbers declared by its source may be written as: the
// declared type where every value fits it, else the next wider type that
// holds them all, else (values not whole, or beyond a declared decimal) the
// column's own type; the reason for any type other than the declared one
// is given to `note`.
void numeric_types(ColumnDefinition& cd, const table::Column& col, const std::string& table_name,
                   const TargetNote& note) {
  const table::DeclaredNumber& declared = col.declared();
  if (col.kind() != table::ColumnKind::integer && col.kind() != table::ColumnKind::floating) return;
  table::ColumnReader cells(col);
  const auto why = [&](const std::string& declared_as, const std::string& value, const std::string& what,
                       std::string_view written_as) {
    if (!note) return;
    note("Column " + cd.name + " of " + table_name + " is declared " + declared_as + ", but its value " + value +
         " " + what + ": written as " + std::string(written_as));
  };
  if (declared.form == table::DeclaredNumber::Form::whole) {
    int64_t least = 0, most = 0;
    for (size_t r = 0; r < col.size(); ++r) {
      const table::Cell c = cells.at(r);
      if (c.type == table::CellType::missing) continue;
      const std::optional<int64_t> v = c.type == table::CellType::integer ? c.integer : whole_of(c.floating);
      if (!v) {
        why("a whole number", text_of(c), "is not one within 64 bits", column_type(kPostgresDialect, cd.type));
        return;
      }
      least = std::min(least, *v);
      most = std::max(most, *v);
    }
    const WholeType* declared_type = nullptr;
    for (const WholeType& w : kWholeTypes) {
      if (w.bytes == declared.bytes) declared_type = &w;
      if (!declared_type || least < w.min || most > w.max) continue;
      if (&w != declared_type)
        why(std::string(declared_type->name), std::to_string(most > declared_type->max ? most : least),
            "is beyond it", w.name);
      cd.type = w.type;
      return;
    }
    return;
  }
  if (declared.form != table::DeclaredNumber::Form::decimal) return;
  const std::string declared_as =
      "NUMERIC(" + std::to_string(declared.precision) + "," + std::to_string(declared.scale) + ")";
  if (declared.precision < 1 || declared.precision > kMaxNumericPrecision || declared.scale > declared.precision) {
    if (note)
      note("Column " + cd.name + " of " + table_name + " is declared " + declared_as +
           ", which PostgreSQL does not have: written as " + std::string(column_type(kPostgresDialect, cd.type)));
    return;
  }
  DecimalText text;
  for (size_t r = 0; r < col.size(); ++r) {
    const table::Cell c = cells.at(r);
    if (c.type == table::CellType::missing || numeric_keeps(c, declared.precision, declared.scale, text)) continue;
    why(declared_as, text_of(c), "is not kept by it", column_type(kPostgresDialect, cd.type));
    return;
  }
  cd.type = SqlType::numeric;
  cd.precision = declared.precision;
  cd.scale = declared.scale;
}

// NUMERIC's binary form of a decimal text (an optional '-', digits, and
// optionally a point and digits): the number of base-10000 digits, the
// weight of the first (its power of 10000), the sign, the digits shown after
// the point, then the base-10000 digits, each 16-bit big-endian.
void put_numeric(std::string& out, std::string_view text, uint32_t scale);

// PostgreSQL's binary forms count days and microseconds from 2000-01-01.
constexpr int64_t kDaysTo2000 = 10957;  // from 1970-01-01
constexpr int64_t kMicrosPerDay = 86'400'000'000;
// Its dates run from 4714-11-24 BC (day -2451545) to 5874897-12-31, its
// date-and-times from the same day to 294276-12-31, whose microseconds
// fit in 64 bits.
constexpr int64_t kFirstDay = -2'451'545, kEndDay = 2'147'483'494 - 2'451'545;
constexpr int64_t kEndStampDay = 106'751'983;  // 294277-01-01

void put16(std::string& out, uint16_t v) {
  const char b[2] = {static_cast<char>(v >> 8), static_cast<char>(v)};
  out.append(b, 2);
}
void put32(std::string& out, uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}
void put64(std::string& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v >> 32));
  put32(out, static_cast<uint32_t>(v));
}
// A field's length; its bytes follow.
void field(std::string& out, size_t n) { put32(out, static_cast<uint32_t>(n)); }

void put_numeric(std::string& out, std::string_view text, uint32_t scale) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  const size_t point = std::min(text.find('.'), text.size());
  std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point < text.size() ? text.substr(point + 1) : std::string_view{};
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  // Groups of four digits from the point: to the left padded in front, to
  // the right padded behind. A DecimalText has at most 400 characters, so
  // at most 101 groups.
  std::array<uint16_t, 104> digits;
  const size_t lead = (4 - whole.size() % 4) % 4;
  const auto digit_at = [&](size_t i) -> uint16_t {  // i counts from the first whole group's padding
    if (i < lead) return 0;
    i -= lead;
    if (i < whole.size()) return static_cast<uint16_t>(whole[i] - '0');
    i -= whole.size();
    return i < fraction.size() ? static_cast<uint16_t>(fraction[i] - '0') : 0;
  };
  const size_t whole_groups = (lead + whole.size()) / 4;
  const size_t groups = whole_groups + (fraction.size() + 3) / 4;
  if (groups > digits.size()) throw Failure("a NUMERIC value has more digits than a double gives");
  for (size_t g = 0; g < groups; ++g)
    digits[g] = static_cast<uint16_t>(digit_at(4 * g) * 1000 + digit_at(4 * g + 1) * 100 + digit_at(4 * g + 2) * 10 +
                                      digit_at(4 * g + 3));
  int weight = static_cast<int>(whole_groups) - 1;
  size_t first = 0;
  while (first < groups && digits[first] == 0) ++first, --weight;
  size_t last = groups;
  while (last > first && digits[last - 1] == 0) --last;
  if (first == last) weight = 0;
  const size_t n = last - first;
  field(out, 8 + 2 * n);
  put16(out, static_cast<uint16_t>(n));
  put16(out, static_cast<uint16_t>(static_cast<int16_t>(weight)));
  put16(out, negative && n > 0 ? 0x4000 : 0x0000);
  put16(out, static_cast<uint16_t>(scale));
  for (size_t i = first; i < last; ++i) put16(out, digits[i]);
}
void field_text(std::string& out, std::string_view s) {
  field(out, s.size());
  out += s;
}

// The rows of one table in COPY's binary form: a header, then per row the
// number of fields and each field as its length (-1 for NULL) and its bytes
// in the column type's binary form (big-endian whole numbers, IEEE doubles,
// days and microseconds since 2000-01-01, texts and byte strings as they
// are), then a trailer. The server parses no text of a number or a date,
// and no text needs escaping.
class CopyRows {
 public:
  CopyRows(const TableDefinition& def, const table::ResultTable& rows)
      : def_(def), rows_(rows), cells_(rows.readers()) {}

  static void append_header(std::string& out) {
    out.append("PGCOPY\n\377\r\n\0", 11);
    put32(out, 0);  // flags
    put32(out, 0);  // no header extension
  }
  static void append_trailer(std::string& out) { put16(out, 0xFFFF); }

  // Appends row `r`. Throws Failure for a value PostgreSQL cannot hold.
  void append(std::string& out, size_t r) {
    put16(out, static_cast<uint16_t>(def_.columns.size()));
    for (const ColumnDefinition& cd : def_.columns) {
      if (!cd.source) {
        field(out, 8);
        put64(out, static_cast<uint64_t>(rows_.rownumbers()[r]));
        continue;
      }
      const table::Column& col = rows_.columns()[*cd.source];
      const table::Cell c = cells_[*cd.source].at(r);
      if (c.type == table::CellType::missing) {
        put32(out, 0xFFFFFFFF);
        continue;
      }
      if (cd.type == SqlType::text) {
        as_text(out, col, c);
        continue;
      }
      if (cd.type == SqlType::numeric) {
        put_numeric(out, decimal_.of(c), cd.scale);
        continue;
      }
      if (is_whole_type(cd.type)) {
        // A whole number, or a floating cell of a column of whole numbers.
        const int64_t v = c.type == table::CellType::integer ? c.integer : static_cast<int64_t>(c.floating);
        if (cd.type == SqlType::smallint) {
          field(out, 2);
          put16(out, static_cast<uint16_t>(v));
        } else if (cd.type == SqlType::integer) {
          field(out, 4);
          put32(out, static_cast<uint32_t>(v));
        } else {
          field(out, 8);
          put64(out, static_cast<uint64_t>(v));
        }
        continue;
      }
      switch (c.type) {
        case table::CellType::integer:
          field(out, 8);
          put64(out, static_cast<uint64_t>(c.integer));
          break;
        case table::CellType::floating:
          field(out, 8);
          put64(out, std::bit_cast<uint64_t>(c.floating));
          break;
        case table::CellType::boolean:
          field(out, 1);
          out += c.boolean ? '\1' : '\0';
          break;
        case table::CellType::bytes: field_text(out, c.text); break;
        case table::CellType::date: {
          const int64_t day = c.date.days - kDaysTo2000;
          if (day < kFirstDay || day >= kEndDay)
            throw Failure("the date " + cell_text(c) + " of column '" + col.name() +
                          "' is beyond PostgreSQL's dates (4713 BC to 5874897 AD)");
          field(out, 4);
          put32(out, static_cast<uint32_t>(static_cast<int32_t>(day)));
          break;
        }
        case table::CellType::time:
          microseconds_only(col, c, c.time.nanos);
          field(out, 8);
          put64(out, static_cast<uint64_t>(c.time.nanos / 1000));
          break;
        case table::CellType::datetime: {
          microseconds_only(col, c, c.datetime.time.nanos);
          const int64_t day = table::date_of(c.datetime).days - kDaysTo2000;
          if (day < kFirstDay || day >= kEndStampDay)
            throw Failure("the value " + cell_text(c) + " of column '" + col.name() +
                          "' is beyond PostgreSQL's date-and-times (4713 BC to 294276 AD)");
          field(out, 8);
          put64(out, static_cast<uint64_t>(day * kMicrosPerDay + table::time_of(c.datetime).nanos / 1000));
          break;
        }
        case table::CellType::text:     // only in text columns, above
        case table::CellType::missing:  // above
          break;
      }
    }
  }

 private:
  static std::string cell_text(const table::Cell& c) {
    std::string s;
    append_cell_text(s, c);
    return s;
  }

  static void microseconds_only(const table::Column& col, const table::Cell& c, int64_t nanos) {
    if (nanos % 1000 != 0)
      throw Failure("the value " + nanosecond_text(c) + " of column '" + col.name() +
                    "' is finer than the microseconds PostgreSQL keeps");
  }

  // A cell of a text column: a text as it is, anything else as its text
  // (numbers as the file writers write them, yes/no as 1 and 0, byte strings
  // in hex, times with six fraction digits, nine where they have them).
  void as_text(std::string& out, const table::Column& col, const table::Cell& c) {
    if (c.type == table::CellType::text) {
      if (c.text.find('\0') != std::string_view::npos)
        throw Failure("a text of column '" + col.name() + "' holds a NUL character, which PostgreSQL cannot store");
      field_text(out, c.text);
      return;
    }
    scratch_.clear();
    const int digits = finer_than_microseconds(c) ? 9 : 6;
    if (c.type == table::CellType::bytes) table::append_hex(scratch_, c.text);
    else if (c.type == table::CellType::time) table::append_time(scratch_, c.time, digits);
    else if (c.type == table::CellType::datetime) table::append_datetime(scratch_, c.datetime, digits);
    else append_cell_text(scratch_, c);
    field_text(out, scratch_);
  }

  const TableDefinition& def_;
  const table::ResultTable& rows_;
  std::vector<table::ColumnReader> cells_;  // a reader per column of `rows_`
  std::string scratch_;                     // a cell's text, for a moment
  DecimalText decimal_;                     // a numeric cell's text, for a moment
};

// What a PostgreSQL target keeps between calls: its address, and the
// connections of calls that ended (a connection costs the server a process
// and the client the password's key derivation, more than a small table's
// rows), each idle, outside any transaction, for the next call to take.
struct PostgresTargetState {
  PostgresAddress address;
  std::vector<Connection> idle;
  TargetNote debug;  // where Debug lines go
};

class PostgresSession final : public SqlSession {
 public:
  using Address = PostgresTargetState;
  explicit PostgresSession(Address& target) : target_(target), c_(take(target)) {}
  ~PostgresSession() override {
    if (PQstatus(c_.get()) == CONNECTION_OK && PQtransactionStatus(c_.get()) == PQTRANS_IDLE)
      target_.idle.push_back(std::move(c_));
  }
  PostgresSession(const PostgresSession&) = delete;
  PostgresSession& operator=(const PostgresSession&) = delete;
  static void check(const Address& target) { connect(target.address, target.address.database); }

  // TIMESTAMP and TIME columns holding a value finer than a microsecond
  // become TEXT columns, each such column with an Info line; numbers take
  // the narrower types their source declares where every value fits them
  // (numeric_types), with a Debug line where one does not.
  static void refine(TableDefinition& def, const table::ResultTable& table, const std::string& name,
                     const Address& target, const TargetNote& note) {
    for (ColumnDefinition& cd : def.columns)
      if (cd.source && (cd.type == SqlType::bigint || cd.type == SqlType::floating))
        numeric_types(cd, table.columns()[*cd.source], name, target.debug);
    for (ColumnDefinition& cd : def.columns) {
      if (!cd.source || (cd.type != SqlType::datetime && cd.type != SqlType::time)) continue;
      const table::Column& col = table.columns()[*cd.source];
      table::ColumnReader cells(col);
      for (size_t r = 0; r < col.size(); ++r) {
        if (!finer_than_microseconds(cells.at(r))) continue;
        cd.type = SqlType::text;
        if (note)
          note("Column " + cd.name + " of " + name + " holds times finer than the microseconds PostgreSQL keeps: "
               "written as text");
        break;
      }
    }
  }

  const SqlDialect& dialect() const override { return kPostgresDialect; }

  void execute(const std::string& sql) override { exec(c_.get(), sql); }
  void execute_ignoring_failure(const std::string& sql) noexcept override { Result(PQexec(c_.get(), sql.c_str())); }
  void begin() override { exec(c_.get(), "BEGIN"); }
  void commit() override {
    const Result r = exec(c_.get(), "COMMIT");
    // A transaction that failed earlier ends by COMMIT too, rolled back.
    if (std::strcmp(PQcmdStatus(r.get()), "COMMIT") != 0) throw Failure("the transaction was rolled back");
  }
  void rollback() noexcept override { execute_ignoring_failure("ROLLBACK"); }

  bool table_exists(const std::string& name) override {
    return any_row(c_.get(), kPostgresDialect.table_exists_query, name);
  }

  std::vector<std::vector<std::string>> query_texts(const std::string& sql) override {
    const Result r = exec(c_.get(), sql);
    std::vector<std::vector<std::string>> rows(static_cast<size_t>(PQntuples(r.get())));
    for (size_t i = 0; i < rows.size(); ++i)
      for (int k = 0; k < PQnfields(r.get()); ++k) {
        const int row = static_cast<int>(i);
        rows[i].emplace_back(PQgetvalue(r.get(), row, k), static_cast<size_t>(PQgetlength(r.get(), row, k)));
      }
    return rows;
  }

  void insert_rows(const std::string& table, const TableDefinition& def, const table::ResultTable& rows,
                   const table::RowProgress& progress) override {
    check_name("table", table);
    for (const ColumnDefinition& cd : def.columns) check_name("column", cd.name);
    if (rows.empty()) return;
    std::string sql = "COPY " + quote_identifier(kPostgresDialect, table) + " (";
    for (size_t k = 0; k < def.columns.size(); ++k) {
      if (k) sql += ", ";
      sql += quote_identifier(kPostgresDialect, def.columns[k].name);
    }
    sql += ") FROM STDIN (FORMAT binary)";
    Result start(PQexec(c_.get(), sql.c_str()));
    if (!start || PQresultStatus(start.get()) != PGRES_COPY_IN) throw Failure(result_failure(c_.get(), start.get()));

    CopyRows form(def, rows);
    std::string chunk;
    chunk.reserve(kChunkBytes + kChunkBytes / 4);
    CopyRows::append_header(chunk);
    try {
      for (size_t r = 0; r < rows.row_count(); ++r) {
        note_progress(progress, r);
        form.append(chunk, r);
        if (chunk.size() >= kChunkBytes) send(chunk);
      }
      CopyRows::append_trailer(chunk);
      send(chunk);
    } catch (...) {
      // Ends the COPY as failed, so that nothing of it is kept and the
      // session can go on (to roll back); the failure that unwinds is ours.
      PQputCopyEnd(c_.get(), "the rows were not sent whole");
      drain();
      throw;
    }
    if (PQputCopyEnd(c_.get(), nullptr) != 1) throw Failure(trimmed(PQerrorMessage(c_.get())));
    std::string failure;
    while (Result r{PQgetResult(c_.get())})
      if (PQresultStatus(r.get()) != PGRES_COMMAND_OK && failure.empty()) failure = result_failure(c_.get(), r.get());
    if (!failure.empty()) throw Failure(failure);
  }

 private:
  static constexpr size_t kChunkBytes = 256u << 10;

  void send(std::string& chunk) {
    if (chunk.empty()) return;
    if (PQputCopyData(c_.get(), chunk.data(), static_cast<int>(chunk.size())) != 1) {
      std::string failure = trimmed(PQerrorMessage(c_.get()));
      // The server may have ended the COPY with its own reason.
      while (Result r{PQgetResult(c_.get())})
        if (PQresultStatus(r.get()) == PGRES_FATAL_ERROR) failure = result_failure(c_.get(), r.get());
      throw Failure(failure);
    }
    chunk.clear();
  }

  void drain() noexcept {
    while (Result r{PQgetResult(c_.get())}) {
    }
  }

  static Connection take(Address& target) {
    while (!target.idle.empty()) {
      Connection c = std::move(target.idle.back());
      target.idle.pop_back();
      if (PQstatus(c.get()) == CONNECTION_OK) return c;
    }
    return connect(target.address, target.address.database);
  }

  Address& target_;
  Connection c_;
};

}  // namespace
}  // namespace pg

std::unique_ptr<DatabaseTarget> make_postgresql_target(PostgresAddress address, TargetNote note, TargetNote debug) {
  return std::make_unique<SessionTarget<pg::PostgresSession>>(
      pg::PostgresTargetState{std::move(address), {}, std::move(debug)}, std::move(note));
}

void ensure_postgresql_database(const PostgresAddress& address) {
  pg::check_name("database", address.database);
  const pg::Connection c = pg::connect(address, "postgres");
  constexpr std::string_view kExists = "SELECT 1 FROM pg_catalog.pg_database WHERE datname = $1";
  if (pg::any_row(c.get(), kExists, address.database)) return;
  try {
    pg::exec(c.get(), "CREATE DATABASE " + quote_identifier(kPostgresDialect, address.database) +
                      " ENCODING 'UTF8' TEMPLATE template0");
  } catch (const Failure&) {
    // Another run may have created it meanwhile (the server then refuses
    // this one as a duplicate): what counts is that it exists.
    if (!pg::any_row(c.get(), kExists, address.database)) throw;
  }
}

}  // namespace quarrow::writers
