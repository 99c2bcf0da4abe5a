/*
 * Opens an XLSX file as a zip archive and hands out its parts by name, either in pieces or whole,
 * under a limit on inflated bytes. A whole part passes through stream(), read() and
 * parse_xml_part() and ends as a pugixml tree, which the lookup helpers search without regard to
 * namespace prefixes. Relationship files are read the same way, their targets resolved to part
 * names that can be passed back to the package. Faults of the file surface as a thrown Failure
 * that carries its path, while a missing part is reported to the caller, who decides whether it
 * matters.
 */
#include "readers/workbook_package.h"

#include <algorithm>
#include <system_error>

#include "base/failure.h"
#include "base/platform.h"

namespace quarrow::readers {
namespace {

// Only an exact multiple of 1 MiB is shown in MB, so no limit is rounded: 134,217,728 gives "128
// MB", 1,000 gives "1000 bytes".
std::string size_text(uint64_t bytes) {
  if (bytes % (uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MB";
  return std::to_string(bytes) + " bytes";
}

// The trailing slash is kept so that a name can be appended directly: "xl/workbook.xml" gives
// "xl/", a part at the root gives "".
std::string folder_of(const std::string& part) {
  const size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; the empty name of the package itself gives
// "_rels/.rels".
std::string rels_of(const std::string& part) {
  const size_t slash = part.rfind('/');
  const std::string name = slash == std::string::npos ? part : part.substr(slash + 1);
  return folder_of(part) + "_rels/" + name + ".rels";
}

// A relationship target resolved against the folder of its source part.
std::string resolve(const std::string& source, std::string_view target) {
  // A leading slash makes the target absolute within the archive, so the source's folder is left
  // out.
  const std::string joined =
      !target.empty() && target[0] == '/' ? std::string(target.substr(1)) : folder_of(source) + std::string(target);
  std::vector<std::string> segments;
  size_t start = 0;
  // The bound includes size() so that an empty last segment still ends the loop normally: start
  // then becomes size() + 1.
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    const std::string seg = joined.substr(start, end - start);
    // "../styles.xml" from "xl/worksheets/sheet1.xml" drops "worksheets" and gives
    // "xl/styles.xml". At the root there is nothing to drop, so a surplus ".." is ignored.
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& s : segments) out += (out.empty() ? "" : "/") + s;
  return out;
}

}  // namespace

void fail_workbook(const std::filesystem::path& path, const std::string& text) {
  throw Failure("Cannot read workbook " + base::utf8_of(path) + ": " + text);
}

WorkbookPackage::WorkbookPackage(const std::filesystem::path& path) : path_(path) {
  // Checked before opening: opening a FIFO would wait for a writer.
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  // Tested before ec, which may be set for a missing file too and would replace this plainer
  // message.
  if (status.type() == std::filesystem::file_type::not_found) fail("no such file");
  if (ec) fail(ec.message());
  if (status.type() != std::filesystem::file_type::regular) fail("it is not a regular file");

  base::File file = base::open_file(path, base::FileMode::read, ec);
  if (!file) fail(ec.message());
  zip_error_t error;
  zip_error_init(&error);
  // Offset 0 and length -1 cover the file to its end. Until release() below, `file` still owns the
  // handle and closes it if this call fails.
  zip_source_t* source = zip_source_filep_create(file.get(), 0, -1, &error);
  if (!source) {
    // The message belongs to `error`, so it is copied before zip_error_fini frees it.
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    fail(text);
  }
  (void)file.release();  // the source closes it
  zip_ = std::unique_ptr<zip_t, ZipDiscard>(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!zip_) {
    // zip_open_from_source takes over the source only when it succeeds; on failure it must be
    // freed here, which also closes the file.
    zip_source_free(source);
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    fail(text);
  }
  zip_error_fini(&error);
}

std::vector<std::string> WorkbookPackage::part_names() const {
  const zip_int64_t count = zip_get_num_entries(zip_.get(), 0);
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip_.get(), static_cast<zip_uint64_t>(i), 0);
    if (!name) fail(std::string("an entry has no name: ") + zip_strerror(zip_.get()));
    names.emplace_back(name);
  }
  return names;
}

bool WorkbookPackage::stream(const std::string& name, uint64_t limit,
                             const std::function<void(std::string_view)>& sink) const {
  const zip_int64_t index = zip_name_locate(zip_.get(), name.c_str(), 0);
  if (index < 0) return false;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0)
    fail(name + ": " + zip_strerror(zip_.get()));
  // Refuses an oversized part before inflating anything. The declared size may be absent or wrong,
  // hence the second count in the loop.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > limit) fail(name + " is larger than " + size_text(limit));
  struct FileClose {
    void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
  };
  // Held by a guard because both fail() and `sink` may throw out of the loop.
  const std::unique_ptr<zip_file_t, FileClose> file(zip_fopen_index(zip_.get(), static_cast<zip_uint64_t>(index), 0));
  if (!file) fail(name + ": " + zip_strerror(zip_.get()));
  std::vector<char> buffer(size_t{1} << 16);
  uint64_t total = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n < 0) fail(name + ": " + zip_file_strerror(file.get()));
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    // Checked before the piece is passed on, so `sink` never receives more than `limit` bytes in
    // total.
    if (total > limit) fail(name + " inflates to more than " + size_text(limit));
    // The view points into a buffer that the next round overwrites; a sink that needs the bytes
    // later must copy them.
    sink(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  return true;
}

std::optional<std::string> WorkbookPackage::read(const std::string& name, uint64_t limit) const {
  std::string data;
  zip_stat_t st;
  zip_stat_init(&st);
  const zip_int64_t index = zip_name_locate(zip_.get(), name.c_str(), 0);
  // This lookup only sizes the buffer. A part that is missing, unreadable or declared too large
  // reserves nothing here and is left to stream() to report.
  if (index >= 0 && zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(index), 0, &st) == 0 &&
      (st.valid & ZIP_STAT_SIZE) && st.size <= limit)
    data.reserve(static_cast<size_t>(st.size));
  if (!stream(name, limit, [&](std::string_view piece) { data.append(piece); })) return std::nullopt;
  return data;
}

std::unique_ptr<XmlPart> parse_xml_part(const WorkbookPackage& package, const std::string& name, bool required) {
  std::optional<std::string> data = package.read(name, kMaxPartBytes);
  if (!data) {
    if (required) package.fail("the part " + name + " is missing");
    return nullptr;
  }
  auto part = std::make_unique<XmlPart>();
  // The text must reach its final place before parsing: the tree points into this buffer, and
  // moving a short string afterwards would leave those pointers behind. The heap-held XmlPart lets
  // the result be returned without moving either.
  part->data = std::move(*data);
  // Parsing in place rewrites the buffer. The extra flag keeps whitespace that is an element's
  // sole content, which the default drops.
  const pugi::xml_parse_result ok = part->doc.load_buffer_inplace(
      part->data.data(), part->data.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
  if (!ok) package.fail(name + " is not well-formed XML: " + ok.description());
  return part;
}

// "x:sheet" gives "sheet". The view points into the argument and lives no longer than it.
std::string_view local_name(const char* qualified) {
  const std::string_view name = qualified;
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// A null parent has no children and gives a null node, so lookups can be chained without a check
// at each step.
pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element && local_name(n.name()) == name) return n;
  return {};
}

// The first match in document order wins, so "id" finds "r:id" as well as a plain "id".
pugi::xml_attribute attribute(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    if (local_name(a.name()) == name) return a;
  return {};
}

std::vector<Relationship> read_relationships(const WorkbookPackage& package, const std::string& part) {
  std::vector<Relationship> rels;
  const auto doc = parse_xml_part(package, rels_of(part), false);
  if (!doc) return rels;
  for_each_child(child(doc->doc, "Relationships"), "Relationship", [&](const pugi::xml_node& r) {
    // An external target is an address outside the archive, not a part name, so it must not be
    // resolved as one.
    if (std::string_view(attribute(r, "TargetMode").value()) == "External") return;
    rels.push_back({attribute(r, "Id").value(), attribute(r, "Type").value(), resolve(part, attribute(r, "Target").value())});
  });
  return rels;
}

// The slash before `last` must be there too: "styles" matches ".../styles" but not
// ".../tableStyles". The strict size test guarantees a character to look at.
bool relationship_is(const Relationship& r, std::string_view last) {
  const std::string_view t = r.type;
  return t.size() > last.size() && t.substr(t.size() - last.size()) == last && t[t.size() - last.size() - 1] == '/';
}

}  // namespace quarrow::readers
