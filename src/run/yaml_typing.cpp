/*
 * Decides the type of a YAML scalar from its text and builds a Node that keeps the text as
 * written. A plain scalar is tried as null, bool, int, float and timestamp, and is text when none
 * fits; a tagged one follows its tag, and bool, int, float and timestamp tags throw when the text
 * does not fit. Numbers take two steps: a form matcher checks the whole text with a Cursor, then
 * int_value or float_value converts it. The converters do not check the form again, so they must
 * be given matched text.
 */
#include "run/yaml_typing.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "base/failure.h"

namespace quarrow::run {
namespace {

struct BoolWord {
  std::string_view word;
  bool value;
};

// Compared whole and case-sensitively: "yES" stays text, and so do the single letters "y" and "n",
// which are not listed.
constexpr std::array<BoolWord, 18> kBoolWords{{
    {"yes", true},   {"Yes", true},   {"YES", true},   {"no", false},    {"No", false},    {"NO", false},
    {"true", true},  {"True", true},  {"TRUE", true},  {"false", false}, {"False", false}, {"FALSE", false},
    {"on", true},    {"On", true},    {"ON", true},    {"off", false},   {"Off", false},   {"OFF", false},
}};

constexpr std::array<std::string_view, 5> kNullWords{"", "~", "null", "Null", "NULL"};

// The YAML 1.1 forms, each a small matcher over the whole text. They follow
// the type repository's expressions with two corrections: a float's fraction
// is [0-9_]* (the repository's [0-9.]* is a known misprint: "1.2.3" is no
// number), and a float's mantissa must hold a digit, so "." and "-." stay
// text. Each matcher walks the text once without backtracking or recursion,
// so a scalar of any length is typed in linear time and constant stack.
class Cursor {
 public:
  // The position moves forward only and never passes the end of the text. A matcher must finish
  // with done(), or it would accept a text that merely starts with the form.
  explicit Cursor(std::string_view text) : text_(text) {}

  bool done() const { return pos_ == text_.size(); }
  bool at(bool (*pred)(char)) const { return pos_ < text_.size() && pred(text_[pos_]); }
  // Both take functions leave the position alone on a mismatch, so a matcher can chain them with
  // && and offer choices with ||.
  bool take(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool take(bool (*pred)(char)) {
    if (!at(pred)) return false;
    ++pos_;
    return true;
  }
  // Takes up to `most` characters that satisfy pred; returns how many.
  size_t take_run(bool (*pred)(char), size_t most = std::string_view::npos) {
    // The cap matters for fixed widths: a run of at most 4 over "20245" leaves the 5, and the '-'
    // expected next then fails.
    size_t n = 0;
    while (n < most && take(pred)) ++n;
    return n;
  }
  void take_sign() {
    if (!take('+')) take('-');
  }
  // Takes `word` whole, or nothing.
  bool take_word(std::string_view word) {
    // substr accepts a position equal to the size and gives an empty view, so this is valid at the
    // end of the text too.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  // (:[0-5]?[0-9])+ : a colon and one digit, or two digits of which the first is 0-5.
  bool take_sexagesimal_groups() {
    size_t groups = 0;
    while (take(':')) {
      if (!at(is_digit)) return false;
      // In ":75" the 7 is above 5, so it is taken alone. The 5 left over is no colon, which ends
      // the loop with true, and it is the caller's done() that turns "1:75" down.
      const bool two = pos_ + 1 < text_.size() && text_[pos_] <= '5' && is_digit(text_[pos_ + 1]);
      pos_ += two ? 2 : 1;
      ++groups;
    }
    return groups > 0;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool is_digit_or_sep(char c) { return is_digit(c) || c == '_'; }
  static bool is_nonzero_digit(char c) { return c >= '1' && c <= '9'; }
  static bool is_binary_or_sep(char c) { return c == '0' || c == '1' || c == '_'; }
  static bool is_octal_or_sep(char c) { return (c >= '0' && c <= '7') || c == '_'; }
  static bool is_hex_or_sep(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '_';
  }
  static bool is_blank(char c) { return c == ' ' || c == '\t'; }
  static bool is_sign(char c) { return c == '+' || c == '-'; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

using C = Cursor;

// [-+]?0b[01_]+ | [-+]?0[0-7_]+ | [-+]?(0|[1-9][0-9_]*) | [-+]?0x[0-9a-fA-F_]+ | [-+]?[1-9][0-9_]*(:[0-5]?[0-9])+
bool is_int_form(std::string_view text) {
  // Every alternative makes its own Cursor, because one that fails may have stopped midway.
  auto binary = [&] {
    C c(text);
    c.take_sign();
    return c.take('0') && c.take('b') && c.take_run(C::is_binary_or_sep) > 0 && c.done();
  };
  auto octal = [&] {
    C c(text);
    c.take_sign();
    // The run must not be empty, which leaves a lone "0" to the decimal form. "010" is octal and
    // means 8, while "08" fits no int form and ends up as text.
    return c.take('0') && c.take_run(C::is_octal_or_sep) > 0 && c.done();
  };
  auto decimal = [&] {
    C c(text);
    c.take_sign();
    if (c.take('0')) return c.done();
    if (!c.take(C::is_nonzero_digit)) return false;
    c.take_run(C::is_digit_or_sep);
    return c.done();
  };
  auto hex = [&] {
    C c(text);
    c.take_sign();
    return c.take('0') && c.take('x') && c.take_run(C::is_hex_or_sep) > 0 && c.done();
  };
  auto sexagesimal = [&] {
    C c(text);
    c.take_sign();
    // The first digit may not be 0, which decides how unquoted times are read: "12:30" is the
    // integer 750, but "09:30" stays text.
    if (!c.take(C::is_nonzero_digit)) return false;
    c.take_run(C::is_digit_or_sep);
    return c.take_sexagesimal_groups() && c.done();
  };
  return binary() || octal() || decimal() || hex() || sexagesimal();
}

// [-+]?([0-9][0-9_]*)?\.[0-9_]*([eE][-+][0-9]+)? (with a digit in the mantissa)
// | [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]* | [-+]?\.(inf|Inf|INF) | \.(nan|NaN|NAN)
bool is_float_form(std::string_view text) {
  auto decimal = [&] {
    C c(text);
    c.take_sign();
    bool has_digit = c.take(C::is_digit);
    if (has_digit) c.take_run(C::is_digit_or_sep);
    if (!c.take('.')) return false;
    while (c.at(C::is_digit_or_sep)) {
      // Tests the character before taking it, so that underscores alone do not count as a digit:
      // ".5" and "1." pass, "._" does not.
      has_digit = has_digit || c.at(C::is_digit);
      c.take(C::is_digit_or_sep);
    }
    if (c.take('e') || c.take('E')) {
      // The exponent needs its sign: "1.5e+3" is a float, "1.5e3" is text. "1e+3" is text as well,
      // for want of a point.
      if (!c.take(C::is_sign) || c.take_run(C::is_digit) == 0) return false;
    }
    return has_digit && c.done();
  };
  auto sexagesimal = [&] {
    C c(text);
    c.take_sign();
    // Unlike the int form this may start with 0, so "0:30.5" is a float of 30.5.
    if (!c.take(C::is_digit)) return false;
    c.take_run(C::is_digit_or_sep);
    if (!c.take_sexagesimal_groups() || !c.take('.')) return false;
    c.take_run(C::is_digit_or_sep);
    return c.done();
  };
  auto special = [&] {
    // A sign is allowed before the infinities but not before nan, so "-.nan" is text.
    for (std::string_view word : {".inf", ".Inf", ".INF"}) {
      C c(text);
      c.take_sign();
      if (c.take_word(word) && c.done()) return true;
    }
    return text == ".nan" || text == ".NaN" || text == ".NAN";
  };
  return decimal() || sexagesimal() || special();
}

// [0-9]{4}-[0-9]{2}-[0-9]{2}
// | [0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt]|[ \t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(\.[0-9]*)?
//   ([ \t]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?
bool is_timestamp_form(std::string_view text) {
  // A date alone needs two-digit months and days: "2024-1-5" is text, yet "2024-1-5 7:30:00"
  // passes as a full timestamp. The shape alone is tested, not whether such a day exists.
  auto date = [&] {
    C c(text);
    return c.take_run(C::is_digit, 4) == 4 && c.take('-') && c.take_run(C::is_digit, 2) == 2 && c.take('-') &&
           c.take_run(C::is_digit, 2) == 2 && c.done();
  };
  auto full = [&] {
    C c(text);
    if (c.take_run(C::is_digit, 4) != 4 || !c.take('-') || c.take_run(C::is_digit, 2) == 0 || !c.take('-') ||
        c.take_run(C::is_digit, 2) == 0)
      return false;
    if (!c.take('T') && !c.take('t') && c.take_run(C::is_blank) == 0) return false;
    if (c.take_run(C::is_digit, 2) == 0 || !c.take(':') || c.take_run(C::is_digit, 2) != 2 || !c.take(':') ||
        c.take_run(C::is_digit, 2) != 2)
      return false;
    if (c.take('.')) c.take_run(C::is_digit);
    if (c.done()) return true;
    // Whatever follows must now be a zone, so trailing blanks alone fail.
    c.take_run(C::is_blank);
    if (c.take('Z')) return c.done();
    if (!c.take(C::is_sign) || c.take_run(C::is_digit, 2) == 0) return false;
    // Minutes of an offset need their colon: "+05" and "+5:30" pass, but "+0530" leaves "30"
    // unread and fails done().
    if (c.take(':') && c.take_run(C::is_digit, 2) != 2) return false;
    return c.done();
  };
  return date() || full();
}

std::string without_underscores(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '_') out += c;
  return out;
}

// Splits off a leading sign; returns true for minus.
bool take_sign(std::string& digits) {
  if (digits.empty() || (digits[0] != '+' && digits[0] != '-')) return false;
  bool negative = digits[0] == '-';
  digits.erase(0, 1);
  return negative;
}

// The value of an int-form text; nullopt when it does not fit in int64.
std::optional<int64_t> int_value(std::string_view text) {
  std::string digits = without_underscores(text);
  bool negative = take_sign(digits);
  // Accumulate the magnitude as unsigned, allowing exactly -2^63.
  const uint64_t limit = negative ? uint64_t{1} << 63 : uint64_t(std::numeric_limits<int64_t>::max());
  uint64_t magnitude = 0;
  auto accumulate = [&](uint64_t base, uint64_t digit) {
    // Compares before multiplying, as the product itself could wrap. With the positive limit
    // 9223372036854775807 and base 10, a magnitude of 922337203685477580 accepts the digit 7 and
    // refuses 8.
    if (magnitude > (limit - digit) / base) return false;
    magnitude = magnitude * base + digit;
    return true;
  };
  if (digits.find(':') != std::string::npos) {
    size_t pos = 0;
    // Works from the left in base 60: "1:30:00" goes 1, then 90, then 5400. After the last group
    // pos becomes size + 1, which ends the loop.
    while (pos <= digits.size()) {
      size_t end = digits.find(':', pos);
      if (end == std::string::npos) end = digits.size();
      uint64_t part = 0;
      std::from_chars(digits.data() + pos, digits.data() + end, part);
      if (!accumulate(60, part)) return std::nullopt;
      pos = end + 1;
    }
  } else {
    uint64_t base = 10;
    size_t start = 0;
    // A leading 0 sets the base: "0x1F" is 31, "0b101" is 5 and "010" is 8. A lone "0" has no
    // prefix and stays decimal.
    if (digits.size() > 1 && digits[0] == '0') {
      if (digits[1] == 'x') base = 16, start = 2;
      else if (digits[1] == 'b') base = 2, start = 2;
      else base = 8, start = 1;
    }
    for (size_t i = start; i < digits.size(); ++i) {
      char c = digits[i];
      // The tests run from the highest range down, as ASCII puts digits before capitals and
      // capitals before small letters: 'f' and 'F' both give 15.
      uint64_t d = c >= 'a' ? uint64_t(c - 'a' + 10) : c >= 'A' ? uint64_t(c - 'A' + 10) : uint64_t(c - '0');
      if (!accumulate(base, d)) return std::nullopt;
    }
  }
  // 2^63 has no positive int64 counterpart to negate, so the minimum is returned directly.
  if (negative) return magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -int64_t(magnitude);
  return int64_t(magnitude);
}

double float_value(std::string_view text) {
  // std::from_chars accepts neither underscores nor a leading plus, so both are removed before it
  // runs; the minus is applied at the end.
  std::string digits = without_underscores(text);
  bool negative = take_sign(digits);
  double value = 0;
  if (digits == ".inf" || digits == ".Inf" || digits == ".INF") {
    value = std::numeric_limits<double>::infinity();
  } else if (digits == ".nan" || digits == ".NaN" || digits == ".NAN") {
    value = std::numeric_limits<double>::quiet_NaN();
  } else if (digits.find(':') != std::string::npos) {
    size_t pos = 0;
    while (true) {
      size_t end = digits.find(':', pos);
      double part = 0;
      std::from_chars(digits.data() + pos, digits.data() + (end == std::string::npos ? digits.size() : end), part);
      // Base 60 again, with the fraction in the last group: "1:30.5" gives 1 * 60 + 30.5 = 90.5.
      value = value * 60 + part;
      if (end == std::string::npos) break;
      pos = end + 1;
    }
  } else {
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
  }
  return negative ? -value : value;
}

std::optional<Node> as_bool(const std::string& text) {
  for (const auto& w : kBoolWords)
    if (w.word == text) return Node::make_boolean(text, w.value);
  return std::nullopt;
}

std::optional<Node> as_int(const std::string& text) {
  if (!is_int_form(text)) return std::nullopt;
  return Node::make_integer(text, int_value(text).value_or(0));
}

std::optional<Node> as_float(const std::string& text) {
  if (!is_float_form(text)) return std::nullopt;
  return Node::make_floating(text, float_value(text));
}

bool is_null_word(const std::string& text) {
  for (auto w : kNullWords)
    if (w == text) return true;
  return false;
}

// Never returns, so a failed match in type_tagged_scalar cannot run on into the tests for other
// types.
[[noreturn]] void cannot_read_as(std::string_view type, const std::string& text) {
  throw Failure("the value '" + text + "' cannot be read as !!" + std::string(type));
}

}  // namespace

Node type_plain_scalar(std::string text) {
  // No text fits two of these forms, so a new form must stay distinct from the others or its place
  // in the order will matter. The text is moved only in a return, so the tests always see it
  // whole.
  if (is_null_word(text)) return Node::make_scalar(Node::Type::null, std::move(text));
  if (auto n = as_bool(text)) return *n;
  if (auto n = as_int(text)) return *n;
  if (auto n = as_float(text)) return *n;
  if (is_timestamp_form(text)) return Node::make_scalar(Node::Type::timestamp, std::move(text));
  return Node::make_scalar(Node::Type::text, std::move(text));
}

Node type_tagged_scalar(std::string_view tag, std::string text) {
  if (tag == "!") return Node::make_scalar(Node::Type::text, std::move(text));
  // A tag without the prefix gives an empty type, which matches no branch and reaches the throw at
  // the end with the full tag in its message.
  std::string_view type = tag.starts_with(kYamlTagPrefix) ? tag.substr(kYamlTagPrefix.size()) : std::string_view();
  if (type == "str") return Node::make_scalar(Node::Type::text, std::move(text));
  if (type == "null") return Node::make_scalar(Node::Type::null, std::move(text));
  if (type == "bool") {
    if (auto n = as_bool(text)) return *n;
    cannot_read_as(type, text);
  }
  if (type == "int") {
    if (auto n = as_int(text)) return *n;
    cannot_read_as(type, text);
  }
  if (type == "float") {
    if (auto n = as_float(text)) return *n;
    // An integer is also accepted as a float: "5" becomes 5.0 and "0x10" becomes 16.0, with the
    // scalar kept as written.
    if (auto n = as_int(text)) return Node::make_floating(text, double(n->integer()));
    cannot_read_as(type, text);
  }
  if (type == "timestamp") {
    if (is_timestamp_form(text)) return Node::make_scalar(Node::Type::timestamp, std::move(text));
    cannot_read_as(type, text);
  }
  throw Failure("the tag " + std::string(tag) + " names a type that the settings cannot hold");
}

}  // namespace quarrow::run
