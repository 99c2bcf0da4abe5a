/*
 * Appends numbers, dates and times as text to a string the caller owns. Dates and times are split
 * into civil fields and written through append_padded, which also writes the exponent of floating
 * values. The two digit-count functions at the end choose a precision that append_time and
 * append_datetime accept.
 */
#include "writers/cell_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quarrow::writers {
namespace {

// The width is a minimum and leaves out the sign: 7 at width 2 gives 07, and 2024 stays whole.
void append_padded(std::string& out, int64_t v, int width) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v < 0 ? -v : v);
  const int len = static_cast<int>(end - buf);
  if (v < 0) out += '-';
  for (int i = len; i < width; ++i) out += '0';
  out.append(buf, end);
}

}  // namespace

void append_integer(std::string& out, int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// The shortest round-trip digits, laid out with the exponent rule of the
// common "repr" form: fixed for exponents -4..15, else d.ddde±XX.
void append_floating(std::string& out, double v) {
  if (std::isnan(v)) { out += "nan"; return; }
  if (std::isinf(v)) { out += v < 0 ? "-inf" : "inf"; return; }
  char buf[40];
  // With no precision given, to_chars writes the fewest digits that read back exactly: 1234.5
  // gives 1.2345e+03, split below into digits 12345 and exponent 3.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  const size_t e = sci.find('e');
  std::string_view mant = sci.substr(0, e);
  // Copied to a string because atoi needs a terminating null, which the view lacks.
  const int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  std::string digits;
  bool negative = false;
  for (char c : mant) {
    if (c == '-') negative = true;
    else if (c != '.') digits += c;
  }
  if (negative) out += '-';
  if (exp >= -4 && exp < 16) {
    if (exp < 0) {
      out += "0.";
      out.append(static_cast<size_t>(-exp - 1), '0');
      out += digits;
    } else {
      const size_t int_len = static_cast<size_t>(exp) + 1;
      // Zeros fill the places up to the point: 1500 has digits 15 and exponent 3, giving 1500.0.
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, int_len);
        out += '.';
        out.append(digits, int_len);
      }
    }
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    append_padded(out, exp < 0 ? -exp : exp, 2);
  }
}

std::string floating_text(double v) {
  std::string s;
  append_floating(s, v);
  return s;
}

void append_date(std::string& out, Date d) {
  const CivilDate c = civil_from_date(d);
  append_padded(out, c.year, 4);
  out += '-';
  append_padded(out, c.month, 2);
  out += '-';
  append_padded(out, c.day, 2);
}

void append_time(std::string& out, TimeOfDay t, int fraction_digits) {
  const CivilTime c = civil_from_time(t);
  append_padded(out, c.hour, 2);
  out += ':';
  append_padded(out, c.minute, 2);
  out += ':';
  append_padded(out, c.second, 2);
  if (fraction_digits > 0) {
    int64_t frac = c.nanos;
    // Cuts rather than rounds, so no carry can reach the seconds: 999999999 at 3 digits gives 999.
    for (int i = fraction_digits; i < 9; ++i) frac /= 10;
    out += '.';
    append_padded(out, frac, fraction_digits);
  }
}

void append_datetime(std::string& out, DateTime dt, int fraction_digits, char separator) {
  append_date(out, date_of(dt));
  out += separator;
  append_time(out, time_of(dt), fraction_digits);
}

int fraction_digits_for(int64_t n) {
  if (n == 0) return 0;
  // 1500000 fails this test but passes the next, so it needs 6 digits; 1500 fails both and needs
  // 9.
  if (n % 1'000'000 == 0) return 3;
  if (n % 1'000 == 0) return 6;
  return 9;
}

int micro_or_nano_digits(int64_t n) {
  if (n == 0) return 0;
  return n % 1'000 == 0 ? 6 : 9;
}

}  // namespace quarrow::writers
