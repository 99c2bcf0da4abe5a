#pragma once
// Case changes of settings values and command-line words. Only the ASCII
// letters change; every other byte (UTF-8 sequences included) is kept.
#include <string>
#include <string_view>

namespace quarrow::base {

inline std::string upper_case(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

inline std::string lower_case(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace quarrow::base
