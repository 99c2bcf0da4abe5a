/*
 * Builds a settings text line by line from the shared Config.yaml: a key keeps its line, takes a
 * changed value or is dropped, then the unused changes and the CONFIGS block follow.
 * NamedConfig::text makes entries for that block. Values are pasted in as they are, so callers
 * pass valid YAML.
 */
#include "support/config_yaml.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "base/platform.h"
#include "support/paths.h"

namespace quarrow::test_support {

std::string config_yaml(const std::string& configs, const SettingChanges& changes) {
  const std::filesystem::path file = tests_dir() / "support" / "Config.yaml";
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + base::utf8_of(file));
  SettingChanges left = changes;
  std::string text;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::string key = line.substr(0, line.find(':'));
    const auto change = std::find_if(left.begin(), left.end(), [&](const auto& c) { return c.first == key; });
    if (change == left.end()) {
      text += line + "\n";
      continue;
    }
    if (!change->second.empty()) text += key + ": " + change->second + "\n";
    // Erased once used, so that the loop below adds only keys the file lacks.
    left.erase(change);
  }
  for (const auto& [key, value] : left)
    if (!value.empty()) text += key + ": " + value + "\n";
  return text + "CONFIGS:\n" + configs;
}

std::string NamedConfig::text() const {
  std::string out = "  " + name + ": {DSN: " + dsn + ", UID: manager, PWD: \"\", EXPORT_TYPE: " + export_type +
                    ", PREFIX: \"" + prefix + "\"";
  for (const auto& [key, value] : more) out += ", " + key + ": " + value;
  return out + "}\n";
}

}  // namespace quarrow::test_support
