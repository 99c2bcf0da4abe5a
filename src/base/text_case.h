#pragma once
// Case changes of settings values, names of named configs and command-line
// words. Neither depends on the locale: Linux and Windows give the same.
#include <string>
#include <string_view>

namespace quarrow::base {

// The upper case of UTF-8 text, character by character, by the simple
// (one-to-one) upper-case mappings of the Unicode Character Database 15.0
// (upper_case_table.inc, made by tools/upper-case-table.py): café -> CAFÉ,
// ω -> Ω, ж -> Ж, ǆ -> Ǆ, ı -> I. No rule of a language or of the context
// applies (i is I, final ς is Σ). A character whose upper case is more than
// one character has no simple mapping and is kept: ß stays ß (not SS), the
// ligature ﬁ stays ﬁ. Every byte that starts no valid UTF-8 sequence
// (base/utf8.h) is kept as it is. Upper-casing twice gives what upper-casing
// once gives.
std::string upper_case(std::string_view text);

// The lower case of the ASCII letters A-Z; every other byte (UTF-8 sequences
// included) is kept. For words matched against the system's own ASCII words
// (run types, export types, log levels).
inline std::string lower_case(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace quarrow::base
