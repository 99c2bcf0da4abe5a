#pragma once
// The private PostgreSQL server that scripts/test starts (tests/support/services.sh),
// found through QUARROW_TEST_POSTGRESQL_PORT (same test user and password as
// the MariaDB servers); and a small libpq client for checking what the tests
// wrote. Tests skip when no server was started.
#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/mariadb_server.h"

namespace quarrow::test_support {

struct PostgresServer {
  std::string host = "127.0.0.1";
  unsigned port = 0;
  std::string user;
  std::string password;
};

std::optional<PostgresServer> test_postgresql_server();

class PostgresClient {
 public:
  // Connects as the server's test user to `database` ("postgres" when empty).
  explicit PostgresClient(const PostgresServer& server, const std::string& database = {});
  void execute(const std::string& sql);
  // Every cell as PostgreSQL's text, NULL as nullopt.
  std::vector<Row> query(const std::string& sql);
  std::string quote(const std::string& text);  // a '...' literal

 private:
  struct Finish {
    void operator()(PGconn* c) const noexcept { PQfinish(c); }
  };
  std::unique_ptr<PGconn, Finish> c_;
};

// Makes a fresh database of that name (dropping one left by an earlier run).
void make_postgresql_database(const PostgresServer& server, const std::string& database);
void drop_postgresql_database(const PostgresServer& server, const std::string& database);

}  // namespace quarrow::test_support
