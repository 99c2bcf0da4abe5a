// The MySQL target, through MariaDB Connector/C, with utf8mb4. The rows of a
// table go in with one LOAD DATA LOCAL INFILE whose "file" the client library
// reads from memory: LoadRows formats the rows while the server takes them.
// A server that refuses local data (local_infile=OFF, the MySQL 8 default)
// gets multi-row INSERT statements instead, each as large as the server's
// max_allowed_packet allows (at most 16 MiB); the target then says so once and
// keeps to INSERTs. Either way a table's rows go in one transaction, and both
// ways store the same values. Once its first write was prepared, the target
// builds up to kConcurrentBuilds work tables at once, each on a thread and
// a connection of its own, until the server's limit of connections refuses
// one (SessionTarget).
//
// The client library never reads a file of ours: every connection's
// local-infile handler serves the rows of the load in progress and nothing
// else, whatever file name the server asks for.
#include <mysql.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/failure.h"
#include "table/cell_text.h"
#include "writers/database_target_session.h"
#include "writers/targets.h"

namespace quarrow::writers {
namespace {

struct ConnectionClose {
  void operator()(MYSQL* m) const noexcept { mysql_close(m); }
};
struct ResultFree {
  void operator()(MYSQL_RES* r) const noexcept { mysql_free_result(r); }
};
using Connection = std::unique_ptr<MYSQL, ConnectionClose>;
using Result = std::unique_ptr<MYSQL_RES, ResultFree>;

constexpr size_t kMaxStatementBytes = 16u << 20;

// The server's refusals of LOAD DATA LOCAL: MariaDB's and MySQL's "not
// allowed" and MySQL 8's "loading local data is disabled".
constexpr std::array<unsigned, 3> kLocalDataRefused{1148, 3948, 4166};

// The server's refusals of a connection for its limits of connections at
// once: the server's max_user_connections, an account's MAX_USER_CONNECTIONS
// (the code an account's hourly limits share) and the server's max_connections.
constexpr std::array<unsigned, 3> kConnectionLimit{1203, 1226, 1040};

void append_finite(std::string& out, const table::Column& col, double v) {
  if (!std::isfinite(v))
    throw Failure("the value " + table::floating_text(v) + " of column '" + col.name() + "' cannot be stored in MySQL");
  table::append_floating(out, v);
}

// Appends row `r` of `rows` in a Form, one of the two forms rows take here:
// local data (LoadForm) and INSERT value lists (InsertForm), so that both
// store the same values: whole numbers, floating values (finite only) and
// yes/no (1, 0) as numbers, dates and times as texts with 6 fraction digits.
// A floating value in a text column goes as its own text, which the server
// keeps as it is (from a number it would make 1e20 of 1e+20). A Form says how
// a row starts and ends, how fields are separated, how NULL and texts are
// written, and what encloses a text that needs no escaping (kPlain).
template <typename Form>
void append_row(std::string& out, const Form& form, const TableDefinition& def, const table::ResultTable& rows,
                std::vector<table::ColumnReader>& cells, size_t r) {
  out += Form::kRowStart;
  for (size_t k = 0; k < def.columns.size(); ++k) {
    if (k) out += Form::kSeparator;
    const ColumnDefinition& cd = def.columns[k];
    if (!cd.source) {
      table::append_integer(out, rows.rownumbers()[r]);
      continue;
    }
    table::ColumnReader& col = cells[*cd.source];
    if (col.is_missing(r)) {
      out += Form::kNull;
      continue;
    }
    switch (col.kind()) {
      case table::ColumnKind::integer: table::append_integer(out, col.integer_at(r)); continue;
      case table::ColumnKind::floating: append_finite(out, col.column(), col.floating_at(r)); continue;
      case table::ColumnKind::boolean: out += col.boolean_at(r) ? '1' : '0'; continue;
      case table::ColumnKind::datetime:
        out += Form::kPlain;
        table::append_datetime(out, col.datetime_at(r), 6);
        out += Form::kPlain;
        continue;
      case table::ColumnKind::general: break;
    }
    const table::Cell c = col.at(r);
    switch (c.type) {
      case table::CellType::missing: out += Form::kNull; break;
      case table::CellType::integer: table::append_integer(out, c.integer); break;
      case table::CellType::floating: {
        const bool as_text = cd.type == SqlType::text;
        if (as_text) out += Form::kPlain;
        append_finite(out, col.column(), c.floating);
        if (as_text) out += Form::kPlain;
        break;
      }
      case table::CellType::boolean: out += c.boolean ? '1' : '0'; break;
      case table::CellType::text:
      case table::CellType::bytes: form.text(out, c.text); break;
      case table::CellType::date:
      case table::CellType::time:
      case table::CellType::datetime:
        out += Form::kPlain;
        append_cell_text(out, c);
        out += Form::kPlain;
        break;
    }
  }
  out += Form::kRowEnd;
}

// The statement's default form of local data: fields separated by tabs, rows
// ended by LF, \N for NULL, and backslash, tab, LF, CR and NUL inside texts
// escaped by a backslash.
struct LoadForm {
  static constexpr std::string_view kRowStart = "", kSeparator = "\t", kRowEnd = "\n", kNull = "\\N", kPlain = "";

  // The letter that follows the backslash for each byte that needs one.
  static constexpr std::array<char, 256> kEscapes = [] {
    std::array<char, 256> e{};
    e['\\'] = '\\';
    e['\t'] = 't';
    e['\n'] = 'n';
    e['\r'] = 'r';
    e[0] = '0';
    return e;
  }();

  void text(std::string& out, std::string_view s) const {
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      const char e = kEscapes[static_cast<unsigned char>(s[i])];
      if (!e) continue;
      out.append(s.data() + start, i - start);
      out += '\\';
      out += e;
      start = i + 1;
    }
    out.append(s.data() + start, s.size() - start);
  }
};

// The rows of one table as the "file" of a LOAD DATA LOCAL INFILE (LoadForm),
// formatted a chunk at a time as the client library reads them.
class LoadRows {
 public:
  LoadRows(const TableDefinition& def, const table::ResultTable& rows, const table::RowProgress& progress)
      : def_(def), rows_(rows), cells_(rows.readers()), progress_(progress) {
    chunk_.reserve(kChunkBytes + kChunkBytes / 4);
  }

  // Copies up to `n` bytes of what follows into `out`; 0 at the end. Throws
  // Failure for a value that MySQL cannot store.
  size_t read(char* out, size_t n) {
    if (at_ == chunk_.size()) fill();
    const size_t k = std::min(n, chunk_.size() - at_);
    std::memcpy(out, chunk_.data() + at_, k);
    at_ += k;
    return k;
  }

 private:
  static constexpr size_t kChunkBytes = 256u << 10;

  void fill() {
    chunk_.clear();
    at_ = 0;
    for (; next_ < rows_.row_count() && chunk_.size() < kChunkBytes; ++next_) {
      note_progress(progress_, next_);
      append_row(chunk_, LoadForm{}, def_, rows_, cells_, next_);
    }
  }

  const TableDefinition& def_;
  const table::ResultTable& rows_;
  std::vector<table::ColumnReader> cells_;
  const table::RowProgress& progress_;
  size_t next_ = 0;
  std::string chunk_;
  size_t at_ = 0;
};

// What a connection's local-infile handler serves: the rows of the load in
// progress, if any, and the text of a failure while they were read.
struct LocalInfile {
  LoadRows* rows = nullptr;
  std::string failure;
};

int infile_init(void** ptr, const char*, void* userdata) {
  *ptr = userdata;
  const auto* infile = static_cast<LocalInfile*>(userdata);
  return infile && infile->rows ? 0 : 1;
}

int infile_read(void* ptr, char* out, unsigned int n) {
  auto* infile = static_cast<LocalInfile*>(ptr);
  try {
    return static_cast<int>(infile->rows->read(out, n));
  } catch (const std::exception& e) {
    infile->failure = e.what();  // reported by load() when the statement ends
    return -1;
  }
}

void infile_end(void*) {}

int infile_error(void* ptr, char* message, unsigned int length) {
  const auto* infile = static_cast<LocalInfile*>(ptr);
  const char* text = infile && !infile->failure.empty() ? infile->failure.c_str() : "no local data to send";
  std::snprintf(message, length, "%s", text);
  return 2000;  // CR_UNKNOWN_ERROR
}

// A connection whose local-infile requests `infile` answers (none: every
// request is refused); local data is announced to the server only with one.
Connection connect(const MySqlAddress& a, bool with_database, LocalInfile* infile = nullptr) {
  Connection m(mysql_init(nullptr));
  if (!m) throw Failure("cannot allocate a MySQL connection");
  mysql_options(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  const unsigned int local = infile ? 1 : 0;
  mysql_options(m.get(), MYSQL_OPT_LOCAL_INFILE, &local);
  mysql_set_local_infile_handler(m.get(), infile_init, infile_read, infile_end, infile_error, infile);
  if (!mysql_real_connect(m.get(), a.host.c_str(), a.user.c_str(), a.password.c_str(),
                          with_database ? a.database.c_str() : nullptr, a.port, nullptr, 0)) {
    // The library names the host but not the port.
    const std::string host = a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
    const std::string text = "cannot connect to the MySQL server " + host + ":" +
                             std::to_string(a.port ? a.port : MYSQL_PORT) + ": " + mysql_error(m.get());
    const unsigned code = mysql_errno(m.get());
    if (std::find(kConnectionLimit.begin(), kConnectionLimit.end(), code) != kConnectionLimit.end())
      throw ConnectionLimitReached(text);
    throw Failure(text);
  }
  return m;
}

void run(MYSQL* m, std::string_view sql) {
  if (mysql_real_query(m, sql.data(), static_cast<unsigned long>(sql.size())) != 0) throw Failure(mysql_error(m));
}

Result query(MYSQL* m, std::string_view sql) {
  run(m, sql);
  Result r(mysql_store_result(m));
  if (!r) throw Failure(mysql_errno(m) ? mysql_error(m) : "the server returned no result");
  return r;
}

// Appends `text` as a quoted literal escaped for the connection.
void append_quoted(MYSQL* m, std::string& out, std::string_view text) {
  out += '\'';
  const size_t at = out.size();
  out.resize(at + 2 * text.size() + 1);
  const unsigned long n = mysql_real_escape_string(m, out.data() + at, text.data(), static_cast<unsigned long>(text.size()));
  out.resize(at + n);
  out += '\'';
}

// INSERT value lists: (v, ...) with NULL, and texts as literals escaped by
// the client library for the connection.
struct InsertForm {
  static constexpr std::string_view kRowStart = "(", kSeparator = ",", kRowEnd = ")", kNull = "NULL", kPlain = "'";
  MYSQL* m;
  void text(std::string& out, std::string_view s) const { append_quoted(m, out, s); }
};

bool any_row(MYSQL* m, std::string_view sql) {
  Result r = query(m, sql);
  return mysql_fetch_row(r.get()) != nullptr;
}

// What a MySQL target keeps: its address, who hears its note, and whether
// its server refused local data (so that later tables go by INSERT at once).
// Sessions on several threads share it (kConcurrentBuilds): the address and
// the note are read only, and the refusal is learnt by the target's first
// write, made before any builds at once.
struct MySqlTargetState {
  MySqlTargetState(MySqlAddress a, TargetNote n) : address(std::move(a)), note(std::move(n)) {}
  MySqlTargetState(MySqlTargetState&& other) noexcept
      : address(std::move(other.address)), note(std::move(other.note)), inserts_only(other.inserts_only.load()) {}
  MySqlAddress address;
  std::function<void(const std::string&)> note;
  std::atomic<bool> inserts_only{false};
};

class MySqlSession final : public SqlSession {
 public:
  using Address = MySqlTargetState;
  explicit MySqlSession(Address& target, BuildThread thread = BuildThread::writing)
      : target_(target), beside_(thread == BuildThread::beside), m_(connect(target.address, true, &infile_)) {}
  MySqlSession(const MySqlSession&) = delete;
  MySqlSession& operator=(const MySqlSession&) = delete;
  static void check(const Address& target) { connect(target.address, true); }
  // Tables built at once, each over its own connection: the server takes
  // each LOAD on a thread of its own, so that the small tables of later
  // downloads go in while a large one is still loading.
  static constexpr size_t kConcurrentBuilds = 3;

  const SqlDialect& dialect() const override { return kMySqlDialect; }

  void execute(const std::string& sql) override { run(m_.get(), sql); }
  void execute_ignoring_failure(const std::string& sql) noexcept override {
    mysql_real_query(m_.get(), sql.data(), static_cast<unsigned long>(sql.size()));
  }
  void begin() override { run(m_.get(), "START TRANSACTION"); }
  void commit() override { run(m_.get(), "COMMIT"); }
  void rollback() noexcept override { execute_ignoring_failure("ROLLBACK"); }

  bool table_exists(const std::string& name) override {
    std::string sql = "SELECT 1 FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = ";
    append_quoted(m_.get(), sql, name);
    return any_row(m_.get(), sql);
  }

  std::vector<std::vector<std::string>> query_texts(const std::string& sql) override {
    Result r = query(m_.get(), sql);
    const unsigned columns = mysql_num_fields(r.get());
    std::vector<std::vector<std::string>> rows;
    while (MYSQL_ROW row = mysql_fetch_row(r.get())) {
      const unsigned long* lengths = mysql_fetch_lengths(r.get());
      auto& texts = rows.emplace_back();
      for (unsigned k = 0; k < columns; ++k) texts.emplace_back(row[k] ? row[k] : "", row[k] ? lengths[k] : 0);
    }
    return rows;
  }

  void insert_rows(const std::string& table, const TableDefinition& def, const table::ResultTable& rows,
                   const table::RowProgress& progress) override {
    if (rows.empty()) return;
    if (!target_.inserts_only.load()) {
      if (load(table, def, rows, progress)) return;
      // Said on the writing thread only: a build beside it leaves the table to its turn.
      if (beside_) throw Failure("the MySQL server does not allow LOAD DATA LOCAL INFILE (local_infile)");
      target_.inserts_only.store(true);
      if (target_.note)
        target_.note("The MySQL server does not allow LOAD DATA LOCAL INFILE (local_infile): tables are written "
                     "with INSERT statements");
    }
    insert(table, def, rows, progress);
  }

 private:
  // Loads the rows; false, with nothing written, when the server refuses local data.
  bool load(const std::string& table, const TableDefinition& def, const table::ResultTable& rows,
            const table::RowProgress& progress) {
    std::string sql = "LOAD DATA LOCAL INFILE 'rows' INTO TABLE " + quote_identifier(kMySqlDialect, table) +
                      " CHARACTER SET utf8mb4 (";
    for (size_t k = 0; k < def.columns.size(); ++k) {
      if (k) sql += ", ";
      sql += quote_identifier(kMySqlDialect, def.columns[k].name);
    }
    sql += ')';
    LoadRows source(def, rows, progress);
    infile_.rows = &source;
    infile_.failure.clear();
    const int rc = mysql_real_query(m_.get(), sql.data(), static_cast<unsigned long>(sql.size()));
    infile_.rows = nullptr;
    if (rc != 0) {
      if (!infile_.failure.empty()) throw Failure(infile_.failure);
      const unsigned code = mysql_errno(m_.get());
      if (std::find(kLocalDataRefused.begin(), kLocalDataRefused.end(), code) != kLocalDataRefused.end()) return false;
      throw Failure(mysql_error(m_.get()));
    }
    if (mysql_warning_count(m_.get()) > 0) fail_on_warnings();
    return true;
  }

  // A local load turns a value the server cannot store into a warning (the
  // server cannot stop the client's data half way); where INSERT would have
  // failed, the load fails too, with the server's text.
  void fail_on_warnings() {
    Result r = query(m_.get(), "SHOW WARNINGS");
    while (MYSQL_ROW row = mysql_fetch_row(r.get()))
      if (row[0] && std::strcmp(row[0], "Note") != 0) throw Failure(row[2] ? row[2] : "the server warned");
  }

  void insert(const std::string& table, const TableDefinition& def, const table::ResultTable& rows,
              const table::RowProgress& progress) {
    const size_t limit = statement_limit();
    const std::string head = insert_head_sql(kMySqlDialect, table, def);
    std::string sql = head;
    std::string row;
    size_t in_statement = 0;
    std::vector<table::ColumnReader> cells = rows.readers();
    for (size_t r = 0; r < rows.row_count(); ++r) {
      note_progress(progress, r);
      row.clear();
      append_row(row, InsertForm{m_.get()}, def, rows, cells, r);
      if (in_statement > 0 && sql.size() + 1 + row.size() > limit) {
        run(m_.get(), sql);
        sql.resize(head.size());
        in_statement = 0;
      }
      if (in_statement > 0) sql += ',';
      sql += row;
      ++in_statement;
    }
    run(m_.get(), sql);
  }

  size_t statement_limit() {
    Result r = query(m_.get(), "SELECT @@max_allowed_packet");
    MYSQL_ROW row = mysql_fetch_row(r.get());
    size_t packet = 1u << 20;
    if (row && row[0]) std::from_chars(row[0], row[0] + std::strlen(row[0]), packet);
    return std::clamp<size_t>(packet > 4096 ? packet - 4096 : packet, 1024, kMaxStatementBytes);
  }

  Address& target_;
  const bool beside_;   // building beside the writing thread
  LocalInfile infile_;  // before m_: the connection's handler points at it
  Connection m_;
};

}  // namespace

std::unique_ptr<DatabaseTarget> make_mysql_target(MySqlAddress address, TargetNote note) {
  return std::make_unique<SessionTarget<MySqlSession>>(MySqlTargetState(std::move(address), note), note);
}

void ensure_mysql_database(const MySqlAddress& address) {
  Connection m = connect(address, false);
  std::string sql = "SELECT 1 FROM information_schema.schemata WHERE schema_name = ";
  append_quoted(m.get(), sql, address.database);
  if (any_row(m.get(), sql)) return;
  // IF NOT EXISTS: another run may create it meanwhile.
  run(m.get(), "CREATE DATABASE IF NOT EXISTS " + quote_identifier(kMySqlDialect, address.database) +
                   " CHARACTER SET utf8mb4");
}

}  // namespace quarrow::writers
