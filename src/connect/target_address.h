#pragma once
// The target database addresses of the named configs: SERVERNAME is a host
// name, optionally followed by a colon and a port.
#include <optional>
#include <string>
#include <string_view>

namespace quarrow::connect {

struct ServerName {
  std::string host;
  std::optional<unsigned> port;
};

// "host" or "host:port" ("[v6address]:port" for IPv6). Throws quarrow::Failure
// when the port is not a number from 1 to 65535.
ServerName split_server_name(std::string_view servername);

// The server as SQL Server's ODBC driver takes it: "host" or "host,port".
std::string sqlserver_server(const ServerName& server);

}  // namespace quarrow::connect
