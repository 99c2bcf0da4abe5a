// The settings document reader: libyaml's event stream built into a Node
// tree. Mappings keep document order and a later duplicate key wins (with a
// warning naming both lines); anchors
// and aliases copy the anchored node; "<<" merge keys are honoured.
// Collections nest at most kMaxDepth deep, aliases included, so that the
// recursive building, copying and freeing of the tree stay within a small
// stack whatever the document holds.
#include <yaml.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <system_error>
#include <unordered_map>

#include "base/failure.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "run/settings.h"
#include "run/yaml_typing.h"

namespace quarrow::run {
namespace {

// Alias expansion copies nodes; this bounds what a document of nested
// aliases can make of a few lines.
constexpr size_t kMaxAliasNodes = 1'000'000;

// How deep collections may nest: far beyond any settings document, far
// below what the stack takes.
constexpr size_t kMaxDepth = 256;

// A settings document is a few kilobytes; one far larger is not read.
constexpr uintmax_t kMaxDocumentBytes = 16u << 20;

std::string mark_text(const yaml_mark_t& mark) {
  return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1);
}

// Where byte `offset` of a UTF-8 text is, as libyaml counts: lines broken
// by LF, CR or CR LF, columns in characters, from after a byte-order mark.
std::string offset_text(std::string_view text, size_t offset) {
  size_t line = 0, column = 0;
  const size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (size_t i = start; i < offset && i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++line;
      column = 0;
    } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line + 1) + ", column " + std::to_string(column + 1);
}

class Parser {
 public:
  Parser(std::string_view text, std::vector<std::string>* warnings) : text_(text), warnings_(warnings) {
    if (!yaml_parser_initialize(&parser_)) throw Failure("cannot start the YAML reader");
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Parser() {
    if (has_event_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  Node document() {
    expect(next(), YAML_STREAM_START_EVENT);
    Node result;
    if (next() == YAML_DOCUMENT_START_EVENT) {
      next();
      result = node();
      expect(next(), YAML_DOCUMENT_END_EVENT);
      if (next() == YAML_DOCUMENT_START_EVENT) throw Failure("expected a single document in the stream, found a second one at " + mark_text(event_.start_mark));
    }
    expect(event_.type, YAML_STREAM_END_EVENT);
    return result;
  }

 private:
  yaml_event_type_t next() {
    if (has_event_) yaml_event_delete(&event_);
    has_event_ = false;
    if (!yaml_parser_parse(&parser_, &event_)) throw Failure(problem_text());
    has_event_ = true;
    return event_.type;
  }

  void expect(yaml_event_type_t got, yaml_event_type_t wanted) const {
    if (got != wanted) throw Failure("unexpected YAML event at " + mark_text(event_.start_mark));
  }

  std::string problem_text() const {
    // The reader (invalid UTF-8, control characters) gives only the byte
    // offset; for UTF-16 input that offset is not one into UTF-8.
    if (parser_.error == YAML_READER_ERROR) {
      std::string text = parser_.problem ? parser_.problem : "the document cannot be read";
      if (parser_.encoding == YAML_UTF8_ENCODING) text += " at " + offset_text(text_, parser_.problem_offset);
      return text;
    }
    std::string text;
    if (parser_.context) text = std::string(parser_.context) + " at " + mark_text(parser_.context_mark) + ": ";
    text += parser_.problem ? parser_.problem : "the document is not valid YAML";
    text += " at " + mark_text(parser_.problem_mark);
    return text;
  }

  static std::string text_of(const yaml_char_t* s) { return s ? reinterpret_cast<const char*>(s) : std::string(); }

  // The node that starts with the current event; leaves its last event current.
  Node node() {
    switch (event_.type) {
      case YAML_ALIAS_EVENT: return alias();
      case YAML_SCALAR_EVENT: return scalar();
      case YAML_SEQUENCE_START_EVENT: return sequence();
      case YAML_MAPPING_START_EVENT: return mapping();
      default: throw Failure("unexpected YAML event at " + mark_text(event_.start_mark));
    }
  }

  Node alias() {
    std::string name = text_of(event_.data.alias.anchor);
    auto found = anchors_.find(name);
    if (found == anchors_.end()) throw Failure("found undefined alias " + name + " at " + mark_text(event_.start_mark));
    const Size size = size_of(found->second);
    alias_nodes_ += size.nodes;
    if (alias_nodes_ > kMaxAliasNodes) throw Failure("the aliases of the document expand to too many nodes");
    if (depth_ + size.depth > kMaxDepth) too_deep(event_.start_mark);
    return found->second;
  }

  struct Size {
    size_t nodes = 1;
    size_t depth = 0;  // of nested collections: 0 for a scalar
  };

  // REQUIRES: n nests no deeper than kMaxDepth (every node built here).
  static Size size_of(const Node& n) {
    Size size;
    auto add = [&](const Node& child, size_t key_nodes) {
      const Size s = size_of(child);
      size.nodes += key_nodes + s.nodes;
      size.depth = std::max(size.depth, s.depth);
    };
    for (const auto& item : n.items()) add(item, 0);
    for (const auto& [key, value] : n.entries()) add(value, 1);
    if (n.type() == Node::Type::sequence || n.type() == Node::Type::mapping) ++size.depth;
    return size;
  }

  [[noreturn]] static void too_deep(const yaml_mark_t& mark) {
    throw Failure("collections nest more than " + std::to_string(kMaxDepth) + " deep at " + mark_text(mark));
  }

  // Counts one open collection while it is built.
  class Nesting {
   public:
    explicit Nesting(Parser& p) : depth_(p.depth_) {
      if (depth_ == kMaxDepth) too_deep(p.event_.start_mark);
      ++depth_;
    }
    ~Nesting() { --depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    size_t& depth_;
  };

  void remember(const yaml_char_t* anchor, const Node& n) {
    if (anchor) anchors_[text_of(anchor)] = n;
  }

  Node scalar() {
    const auto& s = event_.data.scalar;
    std::string text(reinterpret_cast<const char*>(s.value), s.length);
    std::string tag = text_of(s.tag);
    Node n;
    if (!tag.empty())
      n = type_tagged_scalar(tag, std::move(text));
    else if (s.style == YAML_PLAIN_SCALAR_STYLE)
      n = type_plain_scalar(std::move(text));
    else
      n = Node::make_scalar(Node::Type::text, std::move(text));
    remember(s.anchor, n);
    return n;
  }

  static void check_collection_tag(const yaml_char_t* tag_chars, std::initializer_list<std::string_view> allowed) {
    std::string tag = text_of(tag_chars);
    if (tag.empty() || tag == "!") return;
    for (auto name : allowed)
      if (tag == std::string(kYamlTagPrefix) + std::string(name)) return;
    throw Failure("the tag " + tag + " names a type that the settings cannot hold");
  }

  Node sequence() {
    Nesting nesting(*this);
    std::string anchor = text_of(event_.data.sequence_start.anchor);
    bool anchored = event_.data.sequence_start.anchor != nullptr;
    check_collection_tag(event_.data.sequence_start.tag, {"seq", "omap", "pairs"});
    std::vector<Node> items;
    while (next() != YAML_SEQUENCE_END_EVENT) items.push_back(node());
    Node n = Node::make_sequence(std::move(items));
    if (anchored) anchors_[anchor] = n;
    return n;
  }

  Node mapping() {
    Nesting nesting(*this);
    std::string anchor = text_of(event_.data.mapping_start.anchor);
    bool anchored = event_.data.mapping_start.anchor != nullptr;
    check_collection_tag(event_.data.mapping_start.tag, {"map", "set"});
    std::vector<std::pair<std::string, Node>> merged;
    std::vector<std::pair<std::string, Node>> own;
    std::unordered_map<std::string, size_t> key_lines;  // of the mapping's own keys, from 1
    while (next() != YAML_MAPPING_END_EVENT) {
      yaml_mark_t key_mark = event_.start_mark;
      bool merge_key = event_.type == YAML_SCALAR_EVENT && event_.data.scalar.style == YAML_PLAIN_SCALAR_STYLE &&
                       event_.data.scalar.tag == nullptr && event_.data.scalar.length == 2 &&
                       std::string_view(reinterpret_cast<const char*>(event_.data.scalar.value), 2) == "<<";
      Node key = node();
      if (key.type() == Node::Type::sequence || key.type() == Node::Type::mapping)
        throw Failure("a mapping key must be a scalar, found a collection at " + mark_text(key_mark));
      next();
      Node value = node();
      if (merge_key) {
        merge_into(merged, value, key_mark);
        continue;
      }
      const auto [first, fresh] = key_lines.try_emplace(key.scalar(), key_mark.line + 1);
      if (!fresh && warnings_)
        warnings_->push_back("the key " + key.scalar() + " is given twice in one mapping, at line " +
                             std::to_string(first->second) + " and at line " + std::to_string(key_mark.line + 1) +
                             ": the later one is used");
      own.emplace_back(key.scalar(), std::move(value));
    }
    // Merged entries first, so that the mapping's own keys win.
    for (auto& entry : own) merged.push_back(std::move(entry));
    Node n = Node::make_mapping(std::move(merged));
    if (anchored) anchors_[anchor] = n;
    return n;
  }

  // "<<: *a" or "<<: [*a, *b]"; of several sources, the earlier ones win.
  static void merge_into(std::vector<std::pair<std::string, Node>>& merged, const Node& value, const yaml_mark_t& mark) {
    if (value.is_mapping()) {
      for (const auto& entry : value.entries()) merged.push_back(entry);
      return;
    }
    if (value.type() == Node::Type::sequence) {
      for (auto it = value.items().rbegin(); it != value.items().rend(); ++it) {
        if (!it->is_mapping()) throw Failure("a merge key needs mappings at " + mark_text(mark));
        for (const auto& entry : it->entries()) merged.push_back(entry);
      }
      return;
    }
    throw Failure("a merge key needs a mapping at " + mark_text(mark));
  }

  std::string_view text_;
  std::vector<std::string>* warnings_;
  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool has_event_ = false;
  std::map<std::string, Node> anchors_;
  size_t alias_nodes_ = 0;
  size_t depth_ = 0;  // collections open around the current event
};

}  // namespace

Node parse_yaml(std::string_view text, std::vector<std::string>* warnings) {
  Parser parser(text, warnings);
  return parser.document();
}

Node read_config_document(const std::filesystem::path& path, std::vector<std::string>* warnings) {
  // A folder, a pipe or a device of that name is no settings document (and
  // reading one may never end).
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    throw Failure(base::utf8_of(path.filename()) + " is not a file");
  const base::File in = base::open_file(path, base::FileMode::read, ec);
  if (!in) throw Failure("cannot read " + base::utf8_of(path) + ": " + ec.message());
  std::string content;
  char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) {
    content.append(buffer, n);
    if (content.size() > kMaxDocumentBytes)
      throw Failure(base::utf8_of(path.filename()) + " is larger than " + std::to_string(kMaxDocumentBytes >> 20) +
                    " MB: a settings document is far smaller");
  }
  if (std::ferror(in.get())) throw Failure("cannot read " + base::utf8_of(path) + ": " + base::last_system_error_text());
  std::vector<std::string> found;
  // UTF-8 (with or without its byte-order mark) and UTF-16 with its mark are
  // libyaml's own. Anything else that is not valid UTF-8 is taken to be in
  // Windows-1252, the code page an editor such as Notepad calls "ANSI" on
  // Western European and American Windows, and read as such with a Warning.
  const bool utf16 = content.starts_with("\xFF\xFE") || content.starts_with("\xFE\xFF");
  if (!utf16 && !base::is_valid_utf8(content)) {
    std::string converted;
    base::append_utf8_of_windows1252(content, converted);
    content = std::move(converted);
    found.push_back(std::string(kWindows1252Warning));
  }
  try {
    Node doc = parse_yaml(content, &found);
    if (warnings)
      for (std::string& w : found) warnings->push_back(base::utf8_of(path.filename()) + ": " + std::move(w));
    return doc;
  } catch (const Failure& f) {
    throw Failure(base::utf8_of(path.filename()) + " is not valid: " + f.what());
  }
}

}  // namespace quarrow::run
