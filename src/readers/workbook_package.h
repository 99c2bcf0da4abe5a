#pragma once
// WorkbookPackage: the parts of an XLSX file (a zip archive) by name, and
// the relationships that lead from one part to the next. The file comes
// from outside, so every part is capped twice: by the size the archive
// declares for it and by the bytes that actually inflate. Every fault of the
// file fails with quarrow::Failure "Cannot read workbook {path}: {what}",
// {what} naming the part where there is one.
//
// The small parts (workbook, relationships, styles) are parsed whole with
// pugixml; the sheet and its shared strings stream (workbook_xml_stream.h).
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quarrow::readers {

// Inflated bytes of one part that is parsed whole, and of the sheet part,
// which streams (a table of 1,048,575 rows written by Quarrow has a sheet
// part of about 150 MB).
inline constexpr uint64_t kMaxPartBytes = uint64_t{128} << 20;
inline constexpr uint64_t kMaxSheetPartBytes = uint64_t{8} << 30;

// Throws quarrow::Failure "Cannot read workbook {path}: {text}".
[[noreturn]] void fail_workbook(const std::filesystem::path& path, const std::string& text);

class WorkbookPackage {
 public:
  // Opens the file for reading only. Fails when there is no such file, when
  // it is not a regular file (a folder, a FIFO, a device) or not a zip archive.
  explicit WorkbookPackage(const std::filesystem::path& path);
  WorkbookPackage(const WorkbookPackage&) = delete;
  WorkbookPackage& operator=(const WorkbookPackage&) = delete;

  const std::filesystem::path& path() const { return path_; }
  [[noreturn]] void fail(const std::string& text) const { fail_workbook(path_, text); }

  // The whole inflated part, or nothing when the archive has no such part.
  // Fails when it declares or inflates to more than `limit` bytes.
  std::optional<std::string> read(const std::string& name, uint64_t limit) const;

  // The names of the archive's entries, in the archive's order.
  std::vector<std::string> part_names() const;

  // Hands the inflated part to `sink` piece by piece, in order; false when
  // the archive has no such part. Fails as read() does, at the first byte
  // past `limit`; a failure thrown by `sink` ends the stream and passes on.
  bool stream(const std::string& name, uint64_t limit, const std::function<void(std::string_view)>& sink) const;

 private:
  struct ZipDiscard {
    void operator()(zip_t* zip) const noexcept { zip_discard(zip); }
  };
  std::filesystem::path path_;
  std::unique_ptr<zip_t, ZipDiscard> zip_;
};

// ---- small parts, parsed whole ----

// A parsed part; its texts point into `data`.
struct XmlPart {
  std::string data;
  pugi::xml_document doc;
};

// The part parsed, or null when it is missing and not `required`. Fails when
// it is missing and required, over kMaxPartBytes, or not well-formed XML.
std::unique_ptr<XmlPart> parse_xml_part(const WorkbookPackage& package, const std::string& name, bool required);

// Elements and attributes by their local names, whatever their prefix.
std::string_view local_name(const char* qualified);
pugi::xml_node child(const pugi::xml_node& parent, std::string_view name);
pugi::xml_attribute attribute(const pugi::xml_node& node, std::string_view name);
template <typename F>
void for_each_child(const pugi::xml_node& parent, std::string_view name, F&& f) {
  for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element && local_name(n.name()) == name) f(n);
}

// ---- relationships ----

struct Relationship {
  std::string id;
  std::string type;
  std::string target;  // the part name, resolved against the source part's folder
};

// The internal relationships of `part` ("" for the package itself), from its
// .rels part; none when that part is missing.
std::vector<Relationship> read_relationships(const WorkbookPackage& package, const std::string& part);

// Whether the relationship's type ends in "/{last}" (officeDocument, styles, ...).
bool relationship_is(const Relationship& r, std::string_view last);

}  // namespace quarrow::readers
