#pragma once
// Config.yaml texts for the tests: the settings of tests/support/Config.yaml
// (the one file that the tests, the benchmarks and the demo start from), some
// of them changed, then the named configs.
//
//   folder.write("Config.yaml", config_yaml(NamedConfig{.name = "DEMO", .export_type = "csv"}.text(),
//                                           {{"CSVQUOTES", "NONE"}}));
#include <string>
#include <utility>
#include <vector>

namespace quarrow::test_support {

// Settings changed from the file's: each key with its YAML text ("\"YES\"",
// "''", "{PRICE: ''}"). An empty text leaves the key out; a key the file
// lacks is added after its keys.
using SettingChanges = std::vector<std::pair<std::string, std::string>>;

// The file's settings with `changes` made, then "CONFIGS:" and `configs`
// (named configs, indented by two; empty: a CONFIGS without entries).
std::string config_yaml(const std::string& configs, const SettingChanges& changes = {});

// One named config, by default on the demo company's DSN.
struct NamedConfig {
  std::string name;
  std::string export_type;
  std::string prefix;
  SettingChanges more;  // further keys of the config (READERS, SERVERNAME, ...), in order
  std::string dsn = "SageDemo";

  // Its line of CONFIGS in flow style:
  // '  NAME: {DSN: dsn, UID: manager, PWD: "", EXPORT_TYPE: type, PREFIX: "prefix", KEY: value...}'.
  std::string text() const;
};

}  // namespace quarrow::test_support
