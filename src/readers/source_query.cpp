/*
 * Builds SQL text and its values side by side, recording the offset of each marker so that
 * with_literals() can replace exactly those question marks and no other.
 */
#include "readers/source_query.h"

#include "base/failure.h"

namespace quarrow::readers {

SourceQuery& SourceQuery::operator+=(const SourceQuery& other) {
  // Offsets are shifted by the length before the append: a marker at 4 in the other query moves to
  // 14 behind ten characters.
  for (size_t m : other.markers_) markers_.push_back(sql_.size() + m);
  sql_ += other.sql_;
  values_.insert(values_.end(), other.values_.begin(), other.values_.end());
  return *this;
}

SourceQuery& SourceQuery::add_value(std::string text, std::string key) {
  markers_.push_back(sql_.size());
  sql_ += '?';
  values_.push_back({std::move(text), std::move(key)});
  return *this;
}

bool is_plain_literal(std::string_view text) {
  for (const char c : text) {
    // As a signed char, a UTF-8 byte of 0x80 or more would be negative and count as a control
    // character.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\'' || c == '"' || c == '\\' || c == '`' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

std::string SourceQuery::with_literals() const {
  std::string out;
  size_t from = 0;
  for (size_t i = 0; i < values_.size(); ++i) {
    if (!is_plain_literal(values_[i].text))
      throw Failure(values_[i].key + " holds a quote, a backslash or a control character, which the data source "
                                     "can only be sent inside its SQL text: it is not used");
    out.append(sql_, from, markers_[i] - from);
    out += '\'';
    out += values_[i].text;
    out += '\'';
    // Steps over the question mark itself.
    from = markers_[i] + 1;
  }
  out.append(sql_, from);
  return out;
}

}  // namespace quarrow::readers
