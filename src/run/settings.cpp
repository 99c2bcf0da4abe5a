/*
 * Reads settings out of the parsed Config.yaml and reports a missing or unfit one as a Failure
 * that names it. read_required_settings fills the Settings from its document and must run before
 * initial_prefix, which needs defaultconfig. log_level_name and memory_budget_bytes work on the
 * document alone and have defaults for a missing key.
 */
#include <array>

#include "base/failure.h"
#include "base/text_case.h"
#include "run/settings.h"

namespace quarrow::run {
namespace {

// A document that is not a mapping counts as having no settings, so callers report a missing key
// or use their default.
const Node* top_level(const Node& doc, std::string_view key) { return doc.is_mapping() ? doc.find(key) : nullptr; }

const Node& required(const Node& doc, std::string_view key) {
  const Node* value = top_level(doc, key);
  if (!value) throw Failure("Config.yaml has no setting " + std::string(key));
  return *value;
}

std::string required_text(const Node& doc, std::string_view key) {
  const Node& value = required(doc, key);
  // Only text() is inside the try: its failure does not know the key, while the one from required
  // already names it.
  try {
    return value.text();
  } catch (const Failure& f) {
    throw Failure("Config.yaml setting " + std::string(key) + ": " + f.what() +
                  " (write the value in quotes to make it a text)");
  }
}

// Whether an integer scalar is written as zero (a sign, a base and "_"
// aside): integer() is 0 also for a number outside int64.
bool written_as_zero(std::string_view scalar) {
  // "-0x00" loses its sign, then "0x", and "00" is left: zero. "99999999999999999999" keeps its
  // nines and is not, though integer() gives 0 for it. A colon is passed over as well, so "0:00"
  // is zero.
  if (!scalar.empty() && (scalar[0] == '+' || scalar[0] == '-')) scalar.remove_prefix(1);
  if (scalar.size() > 2 && scalar[0] == '0' && std::string_view("xXoObB").find(scalar[1]) != std::string_view::npos)
    scalar.remove_prefix(2);
  return scalar.find_first_not_of("0_:") == std::string_view::npos;
}

}  // namespace

const Node& Settings::configs() const {
  const Node* configs = top_level(doc, "CONFIGS");
  if (!configs) throw Failure("Config.yaml has no setting CONFIGS");
  if (!configs->is_mapping()) throw Failure("Config.yaml setting CONFIGS: expected a mapping of named configs");
  return *configs;
}

// An unknown name is returned as it is, in upper case; threshold_of_name is what refuses it.
std::string log_level_name(const Node& doc) {
  const Node* value = top_level(doc, "LOGLEVEL");
  if (!value || !value->is_text()) return "INFO";
  return base::upper_case(value->text());
}

uint64_t memory_budget_bytes(const Node& doc, uint64_t fallback) {
  const Node* value = top_level(doc, "MEMORYBUDGET");
  if (!value) return fallback;
  if (value->type() != Node::Type::integer || value->integer() < kLeastMemoryBudgetMb ||
      value->integer() > kMostMemoryBudgetMb || (value->integer() == 0 && !written_as_zero(value->scalar())))
    throw Failure("Config.yaml setting MEMORYBUDGET: '" + value->scalar() + "' is not a whole number of megabytes from " +
                  std::to_string(kLeastMemoryBudgetMb) + " to " + std::to_string(kMostMemoryBudgetMb));
  // Megabytes of 1,048,576 bytes: 512 becomes 536,870,912.
  return static_cast<uint64_t>(value->integer()) << 20;
}

void read_required_settings(Settings& s) {
  const Node& doc = s.doc;
  s.defaultconfig = base::upper_case(required_text(doc, "DEFAULTCONFIG"));
  s.filterdeleted = base::upper_case(required_text(doc, "FILTERDELETED"));
  s.filtercompleted = base::upper_case(required_text(doc, "FILTERCOMPLETED"));
  s.filterinactive = base::upper_case(required_text(doc, "FILTERINACTIVE"));
  // The filters and the lookup table are kept as pointers to their nodes, of whatever type, so the
  // document must outlast their use. Only their presence is checked here.
  s.filterinvoices = &required(doc, "FILTERINVOICES");
  s.filtersos = &required(doc, "FILTERSOS");
  s.filterpos = &required(doc, "FILTERPOS");
  s.filteraudittrail = &required(doc, "FILTERAUDITTRAIL");
  s.csvquotes = base::upper_case(required_text(doc, "CSVQUOTES"));
  s.xlsxtoload = &required(doc, "LOADLOOKUPTABLE");
}

std::string initial_prefix(const Settings& s, const std::vector<std::string>& args) {
  const Node& configs = s.configs();
  // Checked even when the arguments name another config, because the default is the fallback
  // below; after it, find(name) cannot be null.
  if (!configs.find(s.defaultconfig))
    throw Failure("Config.yaml: the default named config " + s.defaultconfig + " is not among CONFIGS");
  // args[1] is the second argument after the program's name. If it is absent, empty or not among
  // CONFIGS, the default config's PREFIX is used without an error.
  std::string name = args.size() >= 2 && !args[1].empty() ? args[1] : s.defaultconfig;
  if (!configs.find(name)) name = s.defaultconfig;
  const Node& config = *configs.find(name);
  const Node* prefix = config.is_mapping() ? config.find("PREFIX") : nullptr;
  if (!prefix) throw Failure("Config.yaml: the named config " + name + " has no PREFIX");
  // A PREFIX that is not text (PREFIX: with nothing after the colon) does not
  // stop start-up: the activation of that named config reports it.
  return prefix->is_text() ? prefix->text() : std::string();
}

}  // namespace quarrow::run
