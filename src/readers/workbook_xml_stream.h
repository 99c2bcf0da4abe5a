#pragma once
// stream_xml_part: a part of a workbook read through expat as it inflates,
// one event at a time, without building a tree and without recursion, so
// memory does not grow with the part and no nesting can exhaust the stack.
//
// Elements and attributes come by their local names (the prefix dropped),
// as the small parts are read. The part fails the read (with its name) when
// it is not well-formed XML, holds a document type declaration (no part of
// a workbook has one; it would bring entity expansion), or nests elements
// more than kMaxXmlDepth levels deep.
#include <cstdint>
#include <string>
#include <string_view>

#include "readers/workbook_package.h"

namespace quarrow::readers {

// Far beyond the deepest element of a sound worksheet (about ten levels).
inline constexpr int kMaxXmlDepth = 256;

// The attributes of a start tag, as expat gives them: name, value, ..., null.
class XmlAttributes {
 public:
  explicit XmlAttributes(const char** pairs) : pairs_(pairs) {}
  // The value of the attribute of that local name; `found` says whether there is one.
  std::string_view get(std::string_view name, bool* found = nullptr) const;

 private:
  const char** pairs_;
};

// Receives the events of one part. `depth` is 1 for the root element.
// A failure thrown here ends the parse and passes on to the caller.
class XmlHandler {
 public:
  virtual void start(std::string_view name, const XmlAttributes& attributes, int depth) = 0;
  virtual void end(std::string_view name, int depth) = 0;
  virtual void text(std::string_view chars) = 0;

 protected:
  ~XmlHandler() = default;
};

// Streams the part to `handler`; false when the archive has no such part.
bool stream_xml_part(const WorkbookPackage& package, const std::string& name, uint64_t limit, XmlHandler& handler);

}  // namespace quarrow::readers
