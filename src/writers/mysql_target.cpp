// The MySQL target, through MariaDB Connector/C, with utf8mb4. Rows go in as
// multi-row INSERT statements, each as large as the server's
// max_allowed_packet allows (at most 16 MiB), all in one transaction. Texts are
// escaped by the client library for the connection's character set; numbers,
// yes/no, dates and times are written as literals of their own types.
#include <mysql.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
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

Connection connect(const MySqlAddress& a, bool with_database) {
  Connection m(mysql_init(nullptr));
  if (!m) throw Failure("cannot allocate a MySQL connection");
  mysql_options(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(m.get(), a.host.c_str(), a.user.c_str(), a.password.c_str(),
                          with_database ? a.database.c_str() : nullptr, a.port, nullptr, 0))
    throw Failure(mysql_error(m.get()));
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

bool any_row(MYSQL* m, std::string_view sql) {
  Result r = query(m, sql);
  return mysql_fetch_row(r.get()) != nullptr;
}

class MySqlSession final : public SqlSession {
 public:
  using Address = MySqlAddress;
  explicit MySqlSession(const Address& a) : m_(connect(a, true)) {}
  static void check(const Address& a) { connect(a, true); }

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

  void insert_rows(const std::string& table, const TableDefinition& def, const table::ResultTable& rows,
                   const table::RowProgress& progress) override {
    if (rows.empty()) return;
    const size_t limit = statement_limit();
    const std::string head = insert_head_sql(kMySqlDialect, table, def);
    std::string sql = head;
    std::string row;
    size_t in_statement = 0;
    for (size_t r = 0; r < rows.row_count(); ++r) {
      note_progress(progress, r);
      row.clear();
      append_row(row, def, rows, r);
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

 private:
  size_t statement_limit() {
    Result r = query(m_.get(), "SELECT @@max_allowed_packet");
    MYSQL_ROW row = mysql_fetch_row(r.get());
    size_t packet = 1u << 20;
    if (row && row[0]) std::from_chars(row[0], row[0] + std::strlen(row[0]), packet);
    return std::clamp<size_t>(packet > 4096 ? packet - 4096 : packet, 1024, kMaxStatementBytes);
  }

  void append_row(std::string& out, const TableDefinition& def, const table::ResultTable& rows, size_t r) {
    out += '(';
    for (size_t k = 0; k < def.columns.size(); ++k) {
      if (k) out += ',';
      const ColumnDefinition& cd = def.columns[k];
      if (!cd.source) {
        table::append_integer(out, rows.rownumbers()[r]);
        continue;
      }
      const table::Column& col = rows.columns()[*cd.source];
      append_value(out, col, col.at(r));
    }
    out += ')';
  }

  void append_value(std::string& out, const table::Column& col, const table::Cell& c) {
    switch (c.type) {
      case table::CellType::missing: out += "NULL"; return;
      case table::CellType::integer: table::append_integer(out, c.integer); return;
      case table::CellType::floating:
        if (!std::isfinite(c.floating))
          throw Failure("the value " + table::floating_text(c.floating) + " of column '" + col.name() +
                        "' cannot be stored in MySQL");
        table::append_floating(out, c.floating);
        return;
      case table::CellType::boolean: out += c.boolean ? '1' : '0'; return;
      case table::CellType::text:
      case table::CellType::bytes: append_quoted(m_.get(), out, c.text); return;
      case table::CellType::date:
      case table::CellType::time:
      case table::CellType::datetime:
        out += '\'';
        append_cell_text(out, c);
        out += '\'';
        return;
    }
  }

  Connection m_;
};

}  // namespace

std::unique_ptr<DatabaseTarget> make_mysql_target(MySqlAddress address) {
  return std::make_unique<SessionTarget<MySqlSession>>(std::move(address));
}

void ensure_mysql_database(const MySqlAddress& address) {
  Connection m = connect(address, false);
  std::string sql = "SELECT 1 FROM information_schema.schemata WHERE schema_name = ";
  append_quoted(m.get(), sql, address.database);
  if (any_row(m.get(), sql)) return;
  run(m.get(), "CREATE DATABASE " + quote_identifier(kMySqlDialect, address.database) +
                   " CHARACTER SET utf8mb4");
}

}  // namespace quarrow::writers
