/*
 * Builds the one-line description of a named config by looking up its keys one at a time and
 * appending each value. Both lookups, of the config and of a key in it, throw when they find
 * nothing, so a caller gets the whole text or none.
 */
#include "window/export_details.h"

#include "base/failure.h"
#include "base/text_case.h"
#include "run/export_types.h"

namespace quarrow::window {
namespace {

Failure missing(std::string_view key) { return Failure("'" + std::string(key) + "'"); }

}  // namespace

const run::Node& named_configs(const run::Settings& settings) {
  return settings.configs();
}

// An unknown config fails just as a missing key does, with the config's own name in the quotes.
const std::string& named_config_value(const run::Node& configs, std::string_view name, std::string_view key) {
  const run::Node* config = configs.find(name);
  if (config == nullptr) throw missing(name);
  const run::Node* value = config->find(key);
  if (value == nullptr) throw missing(key);
  return value->scalar();
}

std::string get_export_details(const run::Node& configs, std::string_view export_type, std::string_view name) {
  // One key after the other, so a config lacking several names the first of them.
  std::string details = "Export Type: ";
  details += export_type;
  auto add = [&](std::string_view caption, std::string_view key) {
    details += caption;
    details += named_config_value(configs, name, key);
  };
  add("  DSN: ", "DSN");
  add("  UID: ", "UID");
  // Lower case serves the lookup only: "MSSQL" is looked up as "mssql" but shown as "MSSQL". A
  // type that is not found takes the Prefix form.
  const run::ExportType* type = run::find_export_type(base::lower_case(export_type));
  if (type && run::has_server(type->target)) {
    add("  Server: ", "SERVERNAME");
    add("  Database: ", "DATABASE");
    add("  Username: ", "USERNAME");
    details += "  ";
  } else {
    add("  Prefix: ", "PREFIX");
  }
  return details;
}

}  // namespace quarrow::window
