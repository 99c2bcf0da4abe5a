#pragma once
// The private MariaDB server that scripts/test starts (tests/support/services.sh),
// found through QUARROW_TEST_MARIADB_*; and a small client for checking what
// the tests wrote. Tests skip when no server was started.
#include <mysql.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarrow::test_support {

struct MariaDbServer {
  std::string host = "127.0.0.1";
  unsigned port = 0;
  std::string socket;
  std::string user;
  std::string password;
};

std::optional<MariaDbServer> test_mariadb_server();
// The second test server, which refuses LOAD DATA LOCAL (local_infile=OFF);
// same user and password.
std::optional<MariaDbServer> test_mariadb_server_without_local_infile();

using Row = std::vector<std::optional<std::string>>;

class MariaDbClient {
 public:
  // Connects as the server's test user, to `database` when not empty.
  explicit MariaDbClient(const MariaDbServer& server, const std::string& database = {});
  void execute(const std::string& sql);
  std::vector<Row> query(const std::string& sql);
  std::string quote(const std::string& text);  // a '...' literal

 private:
  struct Close {
    void operator()(MYSQL* m) const noexcept { mysql_close(m); }
  };
  std::unique_ptr<MYSQL, Close> m_;
};

}  // namespace quarrow::test_support
