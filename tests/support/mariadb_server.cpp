/*
 * Finds the test servers through environment variables and wraps one client connection for
 * checking what was written. A lookup without its variables gives nullopt, while a client that
 * cannot connect, or whose statement fails, throws with the server's text. Each query result is
 * copied into Row values and freed, so rows outlive the next statement.
 */
#include "support/mariadb_server.h"

#include <cstdlib>
#include <stdexcept>

namespace quarrow::test_support {

std::optional<MariaDbServer> test_mariadb_server() {
  const char* port = std::getenv("QUARROW_TEST_MARIADB_PORT");
  const char* user = std::getenv("QUARROW_TEST_MARIADB_USER");
  const char* password = std::getenv("QUARROW_TEST_MARIADB_PASSWORD");
  const char* socket = std::getenv("QUARROW_TEST_MARIADB_SOCKET");
  // The socket is optional; without it s.socket stays empty.
  if (!port || !user || !password) return std::nullopt;
  MariaDbServer s;
  s.port = static_cast<unsigned>(std::strtoul(port, nullptr, 10));
  s.user = user;
  s.password = password;
  s.socket = socket ? socket : "";
  return s;
}

std::optional<MariaDbServer> test_mariadb_server_without_local_infile() {
  std::optional<MariaDbServer> s = test_mariadb_server();
  const char* port = std::getenv("QUARROW_TEST_MARIADB_NO_LOCAL_INFILE_PORT");
  if (!s || !port) return std::nullopt;
  s->port = static_cast<unsigned>(std::strtoul(port, nullptr, 10));
  // The copied socket leads to the first server, so keeping it would bypass the port just set.
  s->socket.clear();
  return s;
}

MariaDbClient::MariaDbClient(const MariaDbServer& server, const std::string& database) : m_(mysql_init(nullptr)) {
  // Set before connecting, because the connection takes its character set from this option and
  // quote() escapes by it. If the connect below throws, m_ still closes the handle.
  mysql_options(m_.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(m_.get(), server.host.c_str(), server.user.c_str(), server.password.c_str(),
                          database.empty() ? nullptr : database.c_str(), server.port, nullptr, 0))
    throw std::runtime_error(mysql_error(m_.get()));
}

// Fetches and frees a result set if the statement gave one, since the connection cannot take the
// next command while one is pending.
void MariaDbClient::execute(const std::string& sql) {
  if (mysql_real_query(m_.get(), sql.data(), sql.size()) != 0) throw std::runtime_error(mysql_error(m_.get()));
  while (MYSQL_RES* r = mysql_store_result(m_.get())) mysql_free_result(r);
}

std::vector<Row> MariaDbClient::query(const std::string& sql) {
  if (mysql_real_query(m_.get(), sql.data(), sql.size()) != 0) throw std::runtime_error(mysql_error(m_.get()));
  MYSQL_RES* r = mysql_store_result(m_.get());
  // A statement that yields no rows by nature, such as an INSERT, ends here; use execute() for
  // those. A SELECT that matches nothing gives an empty vector instead.
  if (!r) throw std::runtime_error("no result: " + sql);
  std::vector<Row> rows;
  const unsigned n = mysql_num_fields(r);
  while (MYSQL_ROW row = mysql_fetch_row(r)) {
    // The lengths belong to the row just fetched and must be read anew for each one. They keep
    // values with NUL bytes whole, and a null pointer in row marks SQL NULL, distinct from an
    // empty text.
    const unsigned long* lengths = mysql_fetch_lengths(r);
    Row out;
    for (unsigned i = 0; i < n; ++i)
      out.push_back(row[i] ? std::optional<std::string>(std::string(row[i], lengths[i])) : std::nullopt);
    rows.push_back(std::move(out));
  }
  mysql_free_result(r);
  return rows;
}

std::string MariaDbClient::quote(const std::string& text) {
  // In the worst case each byte is escaped to two, plus a closing NUL. For the three bytes a'b the
  // buffer holds 7, the escaped text a\'b takes 4, and resize cuts the rest.
  std::string out(2 * text.size() + 1, '\0');
  out.resize(mysql_real_escape_string(m_.get(), out.data(), text.data(), text.size()));
  return "'" + out + "'";
}

}  // namespace quarrow::test_support
