/*
 * Splits a server name into a host and an optional port, and joins the two again with a comma for
 * SQL Server.
 */
#include "connect/target_address.h"

#include <charconv>

#include "base/failure.h"

namespace quarrow::connect {

ServerName split_server_name(std::string_view servername) {
  ServerName s;
  size_t colon = servername.rfind(':');
  if (!servername.empty() && servername.front() == '[') {
    const size_t close = servername.find(']');
    if (close != std::string_view::npos) {
      s.host = std::string(servername.substr(1, close - 1));
      // Only a colon right behind the bracket starts a port: "[::1]:1433" has close at 4 and colon
      // at 5, while "[::1]" returns without a port.
      colon = close + 1 < servername.size() && servername[close + 1] == ':' ? close + 1 : std::string_view::npos;
      if (colon == std::string_view::npos) return s;
    }
  } else if (colon == std::string_view::npos || servername.find(':') != colon) {
    s.host = std::string(servername);  // no port, or a bare IPv6 address
    return s;
  } else {
    s.host = std::string(servername.substr(0, colon));
  }
  const std::string_view digits = servername.substr(colon + 1);
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // from_chars stops at the first character that is no digit, so the test of end refuses "14x";
  // "host:" fails as empty and 70000 by range.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535)
    throw Failure("SERVERNAME has an invalid port '" + std::string(digits) + "'");
  s.port = port;
  return s;
}

std::string sqlserver_server(const ServerName& server) {
  if (!server.port) return server.host;
  return server.host + "," + std::to_string(*server.port);
}

}  // namespace quarrow::connect
