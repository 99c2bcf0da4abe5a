// The start-up values taken from the settings document.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "base/failure.h"
#include "run/settings.h"
#include "support/config_yaml.h"

namespace quarrow::run {
namespace {

// A valid document with values in several spellings, with the top-level keys
// of `changes` replaced (an empty replacement removes the key) and `configs`
// as the CONFIGS block.
std::string config_text(const std::map<std::string, std::string>& changes = {},
                        const std::string& configs = "  LIVE:\n    PREFIX: \"L_\"\n  TEST:\n    PREFIX: T_\n") {
  // The values are YAML source, quotes included: "\"YES\"" is a text, while a bare YES would be a
  // yes/no value, which start-up refuses for the filter keys.
  test_support::SettingChanges values = {
      {"DEFAULTCONFIG", "LIVE"}, {"FILTERDELETED", "\"YES\""}, {"FILTERCOMPLETED", "\"no\""},
      {"FILTERINACTIVE", "'Yes'"}, {"FILTERSOS", "\"100\""}, {"CSVQUOTES", "\"\""},
  };
  for (const auto& [key, value] : changes) {
    const std::string& changed = key;  // a lambda captures no structured binding before C++20's clang 16
    // A key already in the list is replaced in place, so the document does not hold it twice; a
    // new key goes to the end.
    const auto at = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == changed; });
    if (at == values.end()) values.emplace_back(key, value);
    else at->second = value;
  }
  return test_support::config_yaml(configs, values);
}

// Start-up's reading: required settings, then the initial PREFIX.
std::string start_up(const std::string& text, const std::vector<std::string>& args = {"p"}) {
  // The order matters: initial_prefix falls back on the default configuration, which
  // read_required_settings takes from the document. Either call may throw the Failure that the
  // tests look for.
  Settings s;
  s.doc = parse_yaml(text);
  read_required_settings(s);
  return initial_prefix(s, args);
}

TEST(Settings, ValuesTakenWithTheirCaseChanges) {
  Settings s;
  s.doc = parse_yaml(config_text({{"DEFAULTCONFIG", "live"}, {"CSVQUOTES", "nonnumeric"}, {"FILTERINVOICES", "12"}}));
  read_required_settings(s);
  EXPECT_EQ(s.defaultconfig, "LIVE");
  EXPECT_EQ(s.filterdeleted, "YES");
  EXPECT_EQ(s.filtercompleted, "NO");
  EXPECT_EQ(s.filterinactive, "YES");
  EXPECT_EQ(s.csvquotes, "NONNUMERIC");
  // A bare 12 is an integer, and start-up neither refuses it nor turns it into text.
  EXPECT_EQ(s.filterinvoices->type(), Node::Type::integer);  // passes start-up as written
  EXPECT_EQ(s.filtersos->text(), "100");
  EXPECT_EQ(s.xlsxtoload->text(), "lookup.xlsx");
  // Compared by address: configs() gives the node inside s.doc itself, not a copy.
  EXPECT_EQ(&s.configs(), s.doc.find("CONFIGS"));
}

TEST(Settings, StartUpFailuresNameTheirKey) {
  struct Case {
    std::string text;
    std::string named;  // a word the failure text must hold
  };
  // Most of these values have the wrong type: bare YES and no are yes/no values, 1 is a number,
  // 2024-06-05 a date and ~ a null. An empty replacement removes the key. With DEFAULTCONFIG live
  // the name is put into capitals first, so a block called live is not found and the failure names
  // LIVE.
  const Case cases[] = {
      {config_text({{"FILTERDELETED", "YES"}}), "FILTERDELETED"},
      {config_text({{"FILTERCOMPLETED", "no"}}), "FILTERCOMPLETED"},
      {config_text({{"FILTERINACTIVE", "1"}}), "FILTERINACTIVE"},
      {config_text({{"DEFAULTCONFIG", "2024-06-05"}}), "DEFAULTCONFIG"},
      {config_text({{"CSVQUOTES", "~"}}), "CSVQUOTES"},
      {"CSVQUOTES:\n" + config_text({{"CSVQUOTES", ""}}), "CSVQUOTES"},
      {config_text({{"DEFAULTCONFIG", ""}}), "DEFAULTCONFIG"},
      {config_text({{"FILTERSOS", ""}}), "FILTERSOS"},
      {config_text({{"LOADLOOKUPTABLE", ""}}), "LOADLOOKUPTABLE"},
      {"", "DEFAULTCONFIG"},
      {"- a list\n", "DEFAULTCONFIG"},
      {config_text({}, ""), "CONFIGS"},
      {config_text({}, " [LIVE]\n"), "CONFIGS"},
      {config_text({{"DEFAULTCONFIG", "live"}}, "  live:\n    PREFIX: x\n"), "LIVE"},
      {config_text({}, "  LIVE:\n    DSN: x\n"), "PREFIX"},
      {config_text({}, "  LIVE: x\n"), "PREFIX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      start_up(c.text);
      ADD_FAILURE() << "start-up did not stop";
    } catch (const Failure& f) {
      EXPECT_NE(std::string(f.what()).find(c.named), std::string::npos) << f.what();
    }
  }
}

TEST(Settings, InitialPrefix) {
  // LIVE and live differ only in case, which shows that an argument is matched as written: live
  // gives l_, while the default gives L_.
  const std::string configs = "  LIVE:\n    PREFIX: L_\n  live:\n    PREFIX: l_\n  TEST:\n    PREFIX: \"\"\n";
  struct Case {
    std::vector<std::string> args;
    std::string prefix;
  };
  const Case cases[] = {
      {{"p"}, "L_"},                 // the default
      {{"p", "TEST"}, ""},           // the second argument
      {{"a", "live"}, "l_"},         // as written, no case change
      {{"p", "test"}, "L_"},         // not held exactly: the default
      {{"p", ""}, "L_"},
      {{}, "L_"},
      {{"x", "TEST", "y"}, ""},      // the window's count still picks it
      {{"p", "NUL"}, ""},            // not text: left to the activation to report
      {{"p", "NUM"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The two blocks added here serve the last two cases: a PREFIX that is null or a number gives
    // an empty prefix and does not stop start-up.
    EXPECT_EQ(start_up(config_text({}, configs + "  NUL:\n    PREFIX:\n  NUM:\n    PREFIX: 12\n"), c.args),
              c.prefix);
  }
}

TEST(Settings, MemoryBudgetInMegabytes) {
  // 7 bytes is no whole number of megabytes, so a fallback cannot be mistaken for a value read
  // from the document.
  constexpr uint64_t kFallback = 7;
  // The setting counts megabytes and the result bytes: 256 << 20 is 268,435,456. A 0 is taken as
  // 0, not as a missing key, and hexadecimal 0x40 is 64. The largest value taken is 1048576, which
  // gives 2^40 bytes.
  const std::pair<const char*, uint64_t> taken[] = {
      {"OTHER: x\n", kFallback}, {"MEMORYBUDGET: 256\n", uint64_t{256} << 20}, {"MEMORYBUDGET: 0\n", 0},
      {"MEMORYBUDGET: 0x40\n", uint64_t{64} << 20}, {"MEMORYBUDGET: 1048576\n", uint64_t{1} << 40},
  };
  for (const auto& [text, bytes] : taken) EXPECT_EQ(memory_budget_bytes(parse_yaml(text), kFallback), bytes) << text;
  // Only a whole number from 0 to 1048576 passes. The quoted 64 is a text, and the last number
  // does not fit in 64 bits. A key without a value is refused too, whereas a missing key gives the
  // fallback.
  for (const char* text : {"MEMORYBUDGET: -1\n", "MEMORYBUDGET: 1048577\n", "MEMORYBUDGET: \"64\"\n",
                           "MEMORYBUDGET: 1.5\n", "MEMORYBUDGET:\n", "MEMORYBUDGET: 64 MB\n",
                           "MEMORYBUDGET: 99999999999999999999\n"}) {
    try {
      memory_budget_bytes(parse_yaml(text), kFallback);
      ADD_FAILURE() << "taken: " << text;
    } catch (const Failure& f) {
      EXPECT_TRUE(std::string(f.what()).starts_with("Config.yaml setting MEMORYBUDGET: '")) << f.what();
    }
  }
}

TEST(Settings, LogLevelName) {
  // A text is put into capitals; a number, a null, a missing key or a document that is no mapping
  // gives INFO. The name itself is not checked here: VERBOSE comes back as it is, and
  // threshold_of_name refuses it.
  const std::pair<const char*, const char*> cases[] = {
      {"LOGLEVEL: debug\n", "DEBUG"}, {"LOGLEVEL: \"Warn\"\n", "WARN"}, {"LOGLEVEL: 10\n", "INFO"},
      {"LOGLEVEL:\n", "INFO"},        {"OTHER: x\n", "INFO"},           {"", "INFO"},
      {"- LOGLEVEL\n", "INFO"},       {"LOGLEVEL: verbose\n", "VERBOSE"},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(log_level_name(parse_yaml(text)), name) << text;
}

}  // namespace
}  // namespace quarrow::run
