#pragma once
// The details text of a named config, shown by the operator window when the
// config is picked in its list. Qt-free. Values are those of the settings
// document as written; no password is ever shown.
#include <string>
#include <string_view>

#include "run/settings.h"

namespace quarrow::window {

// The CONFIGS mapping of the settings document (an empty mapping when absent;
// start-up has made sure it is there).
const run::Node& named_configs(const run::Settings& settings);

// The value of `key` in the named config `name`, as written in the document.
// Throws quarrow::Failure with the missing key's name in single quotes ('PREFIX').
const std::string& named_config_value(const run::Node& configs, std::string_view name, std::string_view key);

// "Export Type: {export_type}  DSN: {DSN}  UID: {UID}  " followed, when
// export_type in any case is mssql, mysql or postgresql, by
// "Server: {SERVERNAME}  Database: {DATABASE}  Username: {USERNAME}  ",
// otherwise by "Prefix: {PREFIX}". export_type is shown unchanged.
// Throws quarrow::Failure as named_config_value does.
std::string get_export_details(const run::Node& configs, std::string_view export_type, std::string_view name);

}  // namespace quarrow::window
