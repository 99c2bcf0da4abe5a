#pragma once
// Text wrapped in a pair of quote characters, with every closing character
// inside doubled, so that the text can never end the quoted form early. This
// is how SQL identifiers and literals and ODBC connection-string values are
// quoted; each caller names its own pair.
#include <string>
#include <string_view>

namespace quarrow::base {

inline void append_quoted_text(std::string& out, std::string_view text, char open, char close) {
  out.reserve(out.size() + text.size() + 2);
  out += open;
  for (char c : text) {
    out += c;
    if (c == close) out += c;
  }
  out += close;
}

inline std::string quoted_text(std::string_view text, char open, char close) {
  std::string out;
  append_quoted_text(out, text, open, close);
  return out;
}

}  // namespace quarrow::base
