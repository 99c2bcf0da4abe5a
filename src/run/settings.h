#pragma once
// The settings document Config.yaml, parsed with YAML 1.1 typing of plain
// scalars (quoted scalars are always text), and the start-up values taken
// from it. Read once at start-up, never written, passed by const reference.
// The document is read as UTF-8 (UTF-16 with a byte-order mark also works);
// mapping keys are kept as written, whatever their YAML type.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarrow::run {

class Node {
 public:
  enum class Type { null, boolean, integer, floating, timestamp, text, sequence, mapping };

  Type type() const { return type_; }
  bool is_text() const { return type_ == Type::text; }
  bool is_mapping() const { return type_ == Type::mapping; }
  // The scalar as written in the document (for any scalar type).
  const std::string& scalar() const { return scalar_; }
  // REQUIRES: is_text(); otherwise throws quarrow::Failure naming the kind found.
  const std::string& text() const;

  bool boolean() const { return boolean_; }
  int64_t integer() const { return integer_; }
  double floating() const { return floating_; }

  // Mappings keep document order; a later duplicate key replaces the earlier value in place.
  const std::vector<std::pair<std::string, Node>>& entries() const { return entries_; }
  const Node* find(std::string_view key) const;
  const std::vector<Node>& items() const { return items_; }

  // Construction, for the parser. make_scalar leaves the typed value at its
  // zero; the typed factories also set it. An integer outside int64 keeps
  // Type::integer with integer() 0: only scalar() holds its digits.
  static Node make_scalar(Type type, std::string scalar);
  static Node make_boolean(std::string scalar, bool value);
  static Node make_integer(std::string scalar, int64_t value);
  static Node make_floating(std::string scalar, double value);
  static Node make_sequence(std::vector<Node> items);
  static Node make_mapping(std::vector<std::pair<std::string, Node>> entries);
  Node() = default;

 private:
  Type type_ = Type::null;
  std::string scalar_;
  bool boolean_ = false;
  int64_t integer_ = 0;
  double floating_ = 0;
  std::vector<std::pair<std::string, Node>> entries_;
  std::vector<Node> items_;
};

// A node as messages show it: a scalar as written, a sequence as [a, b], a
// mapping as {key: value}; cut short with "..." after about 100 characters.
std::string shown_value(const Node& node);

// Parses one YAML document; throws quarrow::Failure with the parser's text
// and the place (line and column), also for collections nested more than 256
// deep (aliases included). A key given twice in one mapping adds a line to
// `warnings` (when given) naming the key and both lines.
Node parse_yaml(std::string_view text, std::vector<std::string>* warnings = nullptr);

// Reads and parses Config.yaml; throws quarrow::Failure, also when the path
// names something other than a regular file ("Config.yaml is not a file") or
// the file holds more than 16 MB. The file is UTF-8 or UTF-16 (with its
// byte-order mark); one that is neither is read as Windows-1252, with the
// warning kWindows1252Warning. Warnings start with the file's name.
Node read_config_document(const std::filesystem::path& path, std::vector<std::string>* warnings = nullptr);

inline constexpr std::string_view kWindows1252Warning =
    "the file is not UTF-8, so it is read as Windows-1252 (what Notepad calls ANSI); to be sure every letter "
    "reads as written, save it as UTF-8 (in Notepad: File, Save As, Encoding UTF-8)";

// The start-up values, taken from the document in their order.
struct Settings {
  Node doc;
  std::string defaultconfig;    // upper case
  std::string filterdeleted;    // upper case
  std::string filtercompleted;  // upper case
  std::string filterinactive;   // upper case
  const Node* filterinvoices = nullptr;    // as written; must be text where used
  const Node* filtersos = nullptr;
  const Node* filterpos = nullptr;
  const Node* filteraudittrail = nullptr;
  std::string csvquotes;        // upper case
  const Node* xlsxtoload = nullptr;

  Settings() = default;
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  const Node& configs() const;  // the CONFIGS mapping
};

// The log level name: LOGLEVEL upper-cased, "INFO" when missing or not text.
std::string log_level_name(const Node& doc);

// MEMORYBUDGET, the optional budget of the cells and texts of result tables
// in megabytes, as bytes: a whole number from kLeastMemoryBudgetMb to
// kMostMemoryBudgetMb; `fallback` when the key is missing. Throws
// quarrow::Failure naming the setting for any other value.
inline constexpr int64_t kLeastMemoryBudgetMb = 0;  // every finished block spills
inline constexpr int64_t kMostMemoryBudgetMb = 1'048'576;
uint64_t memory_budget_bytes(const Node& doc, uint64_t fallback);

// Reads the required top-level keys in order into `settings` (whose doc is set);
// throws quarrow::Failure naming the missing key or the wrong kind.
void read_required_settings(Settings& settings);

// The PREFIX of the initial named config: the second argument as written when
// CONFIGS holds it, else the default one; empty when its PREFIX is not text.
// Throws when that config has no PREFIX.
std::string initial_prefix(const Settings& settings, const std::vector<std::string>& args);

}  // namespace quarrow::run
