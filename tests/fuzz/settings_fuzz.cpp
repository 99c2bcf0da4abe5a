// libFuzzer target: the settings document on hostile input, as start-up
// reads it: the parse with its typing, the log level, the required settings,
// the initial PREFIX and the values that an activation reads. Any input must
// end in values or a quarrow::Failure; a crash, a sanitizer report, another
// exception or a hang is a finding.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "run/settings.h"

namespace {

constexpr std::string_view kConfigKeys[] = {"DSN",      "UID",        "PWD",      "EXPORT_TYPE", "PREFIX",
                                            "DATABASE", "SERVERNAME", "USERNAME", "PASSWORD"};

void read_named_configs(const quarrow::run::Settings& settings) {
  for (const auto& [name, config] : settings.configs().entries()) {
    if (!config.is_mapping()) continue;
    for (std::string_view key : kConfigKeys) {
      const quarrow::run::Node* value = config.find(key);
      if (!value) continue;
      try {
        (void)value->text();
      } catch (const quarrow::Failure&) {
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  quarrow::run::Settings settings;
  try {
    settings.doc = quarrow::run::parse_yaml(text);
  } catch (const quarrow::Failure&) {
    return 0;
  }
  (void)quarrow::run::log_level_name(settings.doc);
  try {
    quarrow::run::read_required_settings(settings);
    (void)quarrow::run::initial_prefix(settings, {"p", "LIVE"});
    read_named_configs(settings);
  } catch (const quarrow::Failure&) {
  }
  return 0;
}
