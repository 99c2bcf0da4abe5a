/*
 * Splits server names into host and optional port, and turns the result into the form SQL Server
 * expects, with a comma before the port.
 */
#include "connect/target_address.h"

#include <gtest/gtest.h>

#include "base/failure.h"

namespace quarrow::connect {
namespace {

TEST(ServerName, HostWithOptionalPort) {
  const struct {
    const char* servername;
    const char* host;
    std::optional<unsigned> port;
    const char* sqlserver;
  } cases[] = {
      {"db.example.com", "db.example.com", std::nullopt, "db.example.com"},
      {"db.example.com:3307", "db.example.com", 3307u, "db.example.com,3307"},
      {"10.0.0.5:1433", "10.0.0.5", 1433u, "10.0.0.5,1433"},
      {"SQLHOST\\SQLEXPRESS", "SQLHOST\\SQLEXPRESS", std::nullopt, "SQLHOST\\SQLEXPRESS"},
      {"[::1]:3306", "::1", 3306u, "::1,3306"},
      {"::1", "::1", std::nullopt, "::1"},
  };
  // In "[::1]:3306" the brackets separate the address from the port. Without them the colons of
  // "::1" belong to the host and no port is read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.servername);
    const ServerName s = split_server_name(c.servername);
    EXPECT_EQ(s.host, c.host);
    EXPECT_EQ(s.port, c.port);
    EXPECT_EQ(sqlserver_server(s), c.sqlserver);
  }
  // A colon after a host name demands a whole number that is a usable port: not empty, not 0, not
  // above 65535 and without letters.
  for (const char* bad : {"host:", "host:0", "host:70000", "host:33a"}) EXPECT_THROW(split_server_name(bad), Failure) << bad;
}

}  // namespace
}  // namespace quarrow::connect
