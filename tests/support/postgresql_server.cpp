/*
 * Finds the test server through environment variables and talks to it over libpq. A PostgresClient
 * owns one connection, and each statement goes through query(), which turns a failed status into
 * an exception and copies the cells out before the result is cleared. Making and dropping
 * databases use short-lived clients connected to the "postgres" database, since a server refuses
 * to drop the database a session is using.
 */
#include "support/postgresql_server.h"

#include <cstdlib>
#include <stdexcept>

namespace quarrow::test_support {
namespace {

struct ResultClear {
  void operator()(PGresult* r) const noexcept { PQclear(r); }
};

// A quote inside the name is doubled, so a"b becomes "a""b" and stays one identifier, with its
// case kept.
std::string quoted_name(const std::string& name) {
  std::string s = "\"";
  for (char c : name) s += c == '"' ? std::string("\"\"") : std::string(1, c);
  return s + "\"";
}

}  // namespace

std::optional<PostgresServer> test_postgresql_server() {
  const char* port = std::getenv("QUARROW_TEST_POSTGRESQL_PORT");
  const char* user = std::getenv("QUARROW_TEST_MARIADB_USER");
  const char* password = std::getenv("QUARROW_TEST_MARIADB_PASSWORD");
  // All three variables have to be set; one missing counts as no server.
  if (!port || !user || !password) return std::nullopt;
  PostgresServer s;
  s.port = static_cast<unsigned>(std::strtoul(port, nullptr, 10));
  s.user = user;
  s.password = password;
  return s;
}

PostgresClient::PostgresClient(const PostgresServer& server, const std::string& database) {
  const std::string port = std::to_string(server.port);
  // The two arrays are read in parallel up to the null keyword, so an entry added to one needs its
  // partner at the same index in the other.
  const char* keywords[] = {"host", "port", "user", "password", "dbname", "client_encoding", nullptr};
  const char* values[] = {server.host.c_str(), port.c_str(), server.user.c_str(), server.password.c_str(),
                          database.empty() ? "postgres" : database.c_str(), "UTF8", nullptr};
  c_.reset(PQconnectdbParams(keywords, values, 0));
  // libpq hands back a connection object even when connecting failed, and the message is read from
  // it; c_ already owns it, so the throw still finishes it.
  if (PQstatus(c_.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c_.get()));
  // libpq prints notices to the error output by default; the empty processor drops them.
  PQsetNoticeProcessor(c_.get(), [](void*, const char*) {}, nullptr);
}

void PostgresClient::execute(const std::string& sql) { query(sql); }

std::vector<Row> PostgresClient::query(const std::string& sql) {
  std::unique_ptr<PGresult, ResultClear> r(PQexec(c_.get(), sql.c_str()));
  const ExecStatusType status = PQresultStatus(r.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
    throw std::runtime_error(std::string(PQerrorMessage(c_.get())) + " in: " + sql);
  std::vector<Row> rows;
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    Row row;
    // A NULL cell becomes nullopt, while an empty text becomes an empty string.
    for (int k = 0; k < PQnfields(r.get()); ++k)
      row.push_back(PQgetisnull(r.get(), i, k)
                        ? std::nullopt
                        : std::optional<std::string>(std::string(PQgetvalue(r.get(), i, k),
                                                                 static_cast<size_t>(PQgetlength(r.get(), i, k)))));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string PostgresClient::quote(const std::string& text) {
  std::string s = "'";
  for (char c : text) s += c == '\'' ? std::string("''") : std::string(1, c);
  return s + "'";
}

void make_postgresql_database(const PostgresServer& server, const std::string& database) {
  drop_postgresql_database(server, database);
  // PostgreSQL accepts an encoding that differs from the template's only when copying template0.
  PostgresClient(server).execute("CREATE DATABASE " + quoted_name(database) + " ENCODING 'UTF8' TEMPLATE template0");
}

void drop_postgresql_database(const PostgresServer& server, const std::string& database) {
  // FORCE ends sessions still connected to the database, which would otherwise make the drop fail.
  PostgresClient(server).execute("DROP DATABASE IF EXISTS " + quoted_name(database) + " WITH (FORCE)");
}

}  // namespace quarrow::test_support
