/*
 * Feeds a part to expat piece by piece and turns expat's C callbacks into calls on an XmlHandler.
 * stream_xml_part makes one Parse and package.stream hands the pieces to its feed, from where
 * expat calls on_start, on_end and on_text, which run the handler inside guarded. An exception
 * raised there waits in failure_ until expat has returned, then leaves through feed.
 */
#include "readers/workbook_xml_stream.h"

#include <expat.h>

#include <exception>
#include <memory>
#include <type_traits>

namespace quarrow::readers {
namespace {

static_assert(std::is_same_v<XML_Char, char>, "expat must hand over UTF-8");

struct ParserFree {
  void operator()(XML_Parser parser) const noexcept { XML_ParserFree(parser); }
};

// One parse. Expat is C: nothing may unwind through it, so a failure thrown
// by a handler is kept, the parser stopped, and the failure thrown again
// once XML_Parse has returned.
class Parse {
 public:
  Parse(const WorkbookPackage& package, const std::string& name, XmlHandler& handler)
      : package_(package), name_(name), handler_(handler), parser_(XML_ParserCreate(nullptr)) {
    if (!parser_) throw std::bad_alloc();
    XML_SetUserData(parser_.get(), this);
    XML_SetElementHandler(parser_.get(), &Parse::on_start, &Parse::on_end);
    XML_SetCharacterDataHandler(parser_.get(), &Parse::on_text);
    XML_SetStartDoctypeDeclHandler(parser_.get(), &Parse::on_doctype);
  }

  void feed(std::string_view piece, bool last) {
    if (XML_Parse(parser_.get(), piece.data(), static_cast<int>(piece.size()), last ? XML_TRUE : XML_FALSE) !=
        XML_STATUS_OK)
      fail();
  }

 private:
  [[noreturn]] void fail() {
    // Tested first: a stopped parser also makes XML_Parse report an error, whose code would say
    // only that parsing was aborted, not what the handler threw.
    if (failure_) std::rethrow_exception(failure_);
    package_.fail(name_ + " is not well-formed XML: " + XML_ErrorString(XML_GetErrorCode(parser_.get())) +
                  " at line " + std::to_string(XML_GetCurrentLineNumber(parser_.get())));
  }

  template <typename F>
  static void guarded(void* data, F&& f) {
    Parse& self = *static_cast<Parse*>(data);
    if (self.failure_) return;  // expat may report a little more after a stop
    try {
      f(self);
    } catch (...) {
      self.failure_ = std::current_exception();
      XML_StopParser(self.parser_.get(), XML_FALSE);
    }
  }

  static void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    guarded(data, [&](Parse& self) {
      // Counted before the test, so an element at depth 256 passes and one at 257 fails.
      if (++self.depth_ > kMaxXmlDepth)
        self.package_.fail(self.name_ + " nests elements more than " + std::to_string(kMaxXmlDepth) + " levels deep");
      self.handler_.start(local_name(name), XmlAttributes(attributes), self.depth_);
    });
  }
  static void XMLCALL on_end(void* data, const XML_Char* name) {
    guarded(data, [&](Parse& self) {
      // Reported before the count drops, so an element's start and end carry the same depth: 1 for
      // the root, 2 for its child.
      self.handler_.end(local_name(name), self.depth_);
      --self.depth_;
    });
  }
  // Expat may split one run of text over several calls, so a handler has to join the pieces
  // itself.
  static void XMLCALL on_text(void* data, const XML_Char* chars, int len) {
    guarded(data, [&](Parse& self) { self.handler_.text(std::string_view(chars, static_cast<size_t>(len))); });
  }
  static void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    guarded(data, [](Parse& self) { self.package_.fail(self.name_ + " holds a document type declaration"); });
  }

  const WorkbookPackage& package_;
  const std::string& name_;
  XmlHandler& handler_;
  std::unique_ptr<XML_ParserStruct, ParserFree> parser_;
  std::exception_ptr failure_;
  int depth_ = 0;
};

}  // namespace

std::string_view XmlAttributes::get(std::string_view name, bool* found) const {
  // The first match wins: of a:id and b:id, the one written first. An empty value and a missing
  // attribute both give an empty view; `found` tells them apart.
  for (const char** p = pairs_; p[0] != nullptr; p += 2) {
    if (local_name(p[0]) == name) {
      if (found) *found = true;
      return p[1];
    }
  }
  if (found) *found = false;
  return {};
}

bool stream_xml_part(const WorkbookPackage& package, const std::string& name, uint64_t limit, XmlHandler& handler) {
  Parse parse(package, name, handler);
  if (!package.stream(name, limit, [&](std::string_view piece) { parse.feed(piece, false); })) return false;
  // The empty last piece tells expat that the document is complete; without it a part cut off
  // inside an element would pass as read.
  parse.feed({}, true);
  return true;
}

}  // namespace quarrow::readers
