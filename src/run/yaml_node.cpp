/*
 * Builds the nodes of a settings tree and reads them back by key, as checked text or as a short
 * rendering for messages. The static factories start from a default node and fill in the fields of
 * one kind; children are moved in, so a parent owns its whole subtree.
 */
#include <string_view>
#include <unordered_map>

#include "base/failure.h"
#include "run/settings.h"

namespace quarrow::run {
namespace {

const char* type_name(Node::Type t) {
  switch (t) {
    case Node::Type::null: return "null";
    case Node::Type::boolean: return "bool";
    case Node::Type::integer: return "int";
    case Node::Type::floating: return "float";
    case Node::Type::timestamp: return "timestamp";
    case Node::Type::text: return "str";
    case Node::Type::sequence: return "list";
    case Node::Type::mapping: return "dict";
  }
  return "?";
}

constexpr size_t kShownChars = 100;

// Tests the length on entry and before each further child, so a huge tree is not walked to its
// end. It stops once out is past kShownChars, not at it, and that excess tells shown_value to cut:
// 100 characters stay whole, 101 become 100 and "...".
void append_shown(std::string& out, const Node& n) {
  if (out.size() > kShownChars) return;
  if (n.type() == Node::Type::sequence) {
    out += '[';
    for (size_t i = 0; i < n.items().size() && out.size() <= kShownChars; ++i) {
      if (i) out += ", ";
      append_shown(out, n.items()[i]);
    }
    out += ']';
  } else if (n.type() == Node::Type::mapping) {
    out += '{';
    for (size_t i = 0; i < n.entries().size() && out.size() <= kShownChars; ++i) {
      if (i) out += ", ";
      out += n.entries()[i].first;
      out += ": ";
      append_shown(out, n.entries()[i].second);
    }
    out += '}';
  } else {
    out += n.scalar();
  }
}

}  // namespace

std::string shown_value(const Node& node) {
  std::string out;
  append_shown(out, node);
  if (out.size() > kShownChars) {
    out.resize(kShownChars);
    out += "...";
  }
  return out;
}

const std::string& Node::text() const {
  if (type_ != Type::text) throw Failure(std::string("expected a text, found ") + type_name(type_));
  return scalar_;
}

const Node* Node::find(std::string_view key) const {
  // Keys are unique, since make_mapping folds duplicates, so the first match is the only one. The
  // pointer leads into this node's entries and must not outlive them.
  for (const auto& [k, v] : entries_)
    if (k == key) return &v;
  return nullptr;
}

Node Node::make_scalar(Type type, std::string scalar) {
  Node n;
  n.type_ = type;
  n.scalar_ = std::move(scalar);
  return n;
}

Node Node::make_boolean(std::string scalar, bool value) {
  Node n = make_scalar(Type::boolean, std::move(scalar));
  n.boolean_ = value;
  return n;
}

Node Node::make_integer(std::string scalar, int64_t value) {
  Node n = make_scalar(Type::integer, std::move(scalar));
  n.integer_ = value;
  return n;
}

Node Node::make_floating(std::string scalar, double value) {
  Node n = make_scalar(Type::floating, std::move(scalar));
  n.floating_ = value;
  return n;
}

Node Node::make_sequence(std::vector<Node> items) {
  Node n;
  n.type_ = Type::sequence;
  n.items_ = std::move(items);
  return n;
}

Node Node::make_mapping(std::vector<std::pair<std::string, Node>> entries) {
  Node n;
  n.type_ = Type::mapping;
  // The index of each key's entry, so that a mapping of any size is built in
  // linear time. Its views point into n.entries_, which the reserve keeps
  // from moving.
  n.entries_.reserve(entries.size());
  std::unordered_map<std::string_view, size_t> index;
  index.reserve(entries.size());
  for (auto& [k, v] : entries) {
    if (auto found = index.find(k); found != index.end()) {
      // The later value takes the earlier one's place: a: 1, b: 2, a: 3 becomes a: 3, b: 2. Merge
      // keys rely on this, as the parser lists merged entries before the mapping's own.
      n.entries_[found->second].second = std::move(v);
      continue;
    }
    n.entries_.emplace_back(std::move(k), std::move(v));
    // k has just been moved from, so the view must come from the stored key.
    index.emplace(n.entries_.back().first, n.entries_.size() - 1);
  }
  return n;
}

}  // namespace quarrow::run
