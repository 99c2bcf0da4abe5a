#pragma once
// Text with every occurrence of one part replaced by another: the
// placeholders of the catalogue's messages, the characters that enciphered
// values swap. Occurrences are found left to right and do not overlap; the
// replacement is not searched again.
#include <string>
#include <string_view>

namespace quarrow::base {

// REQUIRES: `from` is not empty.
inline std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t hit; (hit = text.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out += to;
  }
  out.append(text, pos);
  return out;
}

}  // namespace quarrow::base
