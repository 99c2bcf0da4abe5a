#include "table/cell_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

namespace quarrow::table {
namespace {

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr uint64_t kIntPowers[] = {1ULL,
                                   10ULL,
                                   100ULL,
                                   1'000ULL,
                                   10'000ULL,
                                   100'000ULL,
                                   1'000'000ULL,
                                   10'000'000ULL,
                                   100'000'000ULL,
                                   1'000'000'000ULL,
                                   10'000'000'000ULL,
                                   100'000'000'000ULL,
                                   1'000'000'000'000ULL,
                                   10'000'000'000'000ULL,
                                   100'000'000'000'000ULL,
                                   1'000'000'000'000'000ULL,
                                   10'000'000'000'000'000ULL,
                                   100'000'000'000'000'000ULL,
                                   1'000'000'000'000'000'000ULL,
                                   10'000'000'000'000'000'000ULL};

// Decimal digits of u (1 for 0): log10 estimated from log2, then corrected.
int digit_count(uint64_t u) {
  u |= 1;
  const int t = (static_cast<int>(std::bit_width(u)) * 1233) >> 12;
  return t + 1 - (u < kIntPowers[t] ? 1 : 0);
}

// Four digits of v < 10^4 at p.
void put4(char* p, uint32_t v) {
  std::memcpy(p, kPairs + 2 * (v / 100), 2);
  std::memcpy(p + 2, kPairs + 2 * (v % 100), 2);
}

// The digits of u, the last one just before `end`: eight at a time while
// u is long, then in 32-bit steps of two.
void put_digits_before(char* end, uint64_t u) {
  while (u >= 100'000'000) {
    const auto low = static_cast<uint32_t>(u % 100'000'000);
    u /= 100'000'000;
    put4(end - 4, low % 10'000);
    put4(end - 8, low / 10'000);
    end -= 8;
  }
  auto v = static_cast<uint32_t>(u);
  while (v >= 100) {
    const uint32_t pair = (v % 100) * 2;
    v /= 100;
    *--end = kPairs[pair + 1];
    *--end = kPairs[pair];
  }
  if (v >= 10) {
    *--end = kPairs[v * 2 + 1];
    *--end = kPairs[v * 2];
  } else {
    *--end = static_cast<char>('0' + v);
  }
}

// Unsigned decimal, at least `width` digits.
char* put_padded(char* out, uint64_t v, int width) {
  const int n = digit_count(v);
  for (int len = n; len < width; ++len) *out++ = '0';
  put_digits_before(out + n, v);
  return out + n;
}

char* put_signed_padded(char* out, int64_t v, int width) {
  if (v < 0) {
    *out++ = '-';
    return put_padded(out, static_cast<uint64_t>(0) - static_cast<uint64_t>(v), width);
  }
  return put_padded(out, static_cast<uint64_t>(v), width);
}

char* put_two(char* out, int v) {
  out[0] = static_cast<char>('0' + v / 10);
  out[1] = static_cast<char>('0' + v % 10);
  return out + 2;
}

}  // namespace

char* format_integer(char* out, int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  if (v < 0) {
    *out++ = '-';
    u = static_cast<uint64_t>(0) - u;
  }
  const int n = digit_count(u);
  put_digits_before(out + n, u);
  return out + n;
}

namespace {

constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
constexpr double kScaledLimit = 1125899906842624.0;  // 2^50

// The shortest text of a value with few decimals (prices, quantities, rates),
// without the general shortest-digits search; nullptr when the value is not
// one of them. For 1e-4 <= |v| < 2^50: take the scale 10^k, the finest with
// |v| * 10^k < 2^50, and r the integer nearest |v| * 10^k. The product is off
// by less than 1/8 and a decimal that reads back as v lies within half an
// ulp (< 1/8 at that scale) of the exact product, so r is the only k-digit
// decimal that can read back as v. When r / 10^k (one correctly rounded
// division of exact operands: what reading the text gives) is v, r with its
// trailing zeros dropped holds the shortest digits; when it is not, no text
// with k or fewer decimals reads back as v.
// The text of r / 10^K, r < 2^50, with the trailing zeros of the fraction
// dropped but one digit kept after the point. K is fixed for each instance,
// so that every division here is by a constant.
template <int K>
char* put_scaled(char* out, uint64_t r) {
  constexpr uint64_t scale = kIntPowers[K];
  const uint64_t whole = r / scale;
  uint64_t fraction = r % scale;
  out += digit_count(whole);
  put_digits_before(out, whole);
  *out++ = '.';
  if (fraction == 0) {
    *out++ = '0';
    return out;
  }
  int width = K;
  if (K > 8 && fraction % 100'000'000 == 0) fraction /= 100'000'000, width -= 8;
  if (K > 4 && fraction % 10'000 == 0) fraction /= 10'000, width -= 4;
  if (K > 2 && fraction % 100 == 0) fraction /= 100, width -= 2;
  if (K > 1 && fraction % 10 == 0) fraction /= 10, width -= 1;
  return put_padded(out, fraction, width);
}

using PutScaled = char* (*)(char*, uint64_t);
template <size_t... K>
constexpr std::array<PutScaled, sizeof...(K)> scaled_putters(std::index_sequence<K...>) {
  return {&put_scaled<static_cast<int>(K)>...};
}
constexpr auto kPutScaled = scaled_putters(std::make_index_sequence<16>());

char* format_few_decimals(char* out, double v) {
  const double a = std::fabs(v);
  if (!(a >= 1e-4 && a < kScaledLimit)) return nullptr;
  // a < 2^(e+1); 10^k <= 2^(49-e) keeps a * 10^k below 2^50.
  const int e = static_cast<int>((std::bit_cast<uint64_t>(a) >> 52) & 0x7ff) - 1023;
  const int k = std::min(15, ((49 - e) * 1233) >> 12);
  const double product = a * kPowers[k];
  const double scaled = (product + 0x1p52) - 0x1p52;  // the nearest integer: product < 2^52
  if (scaled / kPowers[k] != a) return nullptr;
  if (v < 0) *out++ = '-';
  return kPutScaled[static_cast<size_t>(k)](out, static_cast<uint64_t>(scaled));
}

}  // namespace

// The shortest round-trip digits, laid out with the exponent rule of the
// common "repr" form: fixed for decimal exponents -4..15, else d.ddde±XX.
char* format_floating(char* out, double v) {
  if (v == 0) {
    if (std::signbit(v)) *out++ = '-';
    std::memcpy(out, "0.0", 3);
    return out + 3;
  }
  if (char* end = format_few_decimals(out, v)) return end;
  if (std::isnan(v)) {
    std::memcpy(out, "nan", 3);
    return out + 3;
  }
  if (std::isinf(v)) {
    if (v < 0) *out++ = '-';
    std::memcpy(out, "inf", 3);
    return out + 3;
  }
  // The plain shortest form is already the wanted text when it is fixed and
  // either has a point or at most 16 digits (below 1e16): add ".0" to the latter.
  {
    char* end = std::to_chars(out, out + 32, v).ptr;
    bool point = false;
    bool exponent = false;
    for (const char* q = out; q < end; ++q) {
      point |= *q == '.';
      exponent |= *q == 'e';
    }
    if (!exponent && (point || end - out - (v < 0 ? 1 : 0) <= 16)) {
      if (!point) {
        *end++ = '.';
        *end++ = '0';
      }
      return end;
    }
  }
  char sci[32];
  char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
  const char* p = sci;
  if (*p == '-') {
    *out++ = '-';
    ++p;
  }
  char digits[24];
  int ndigits = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[ndigits++] = *p;
    ++p;
  }
  // p at 'e'
  ++p;
  const bool negative_exp = *p == '-';
  ++p;
  int exp = 0;
  while (p < end) exp = exp * 10 + (*p++ - '0');
  if (negative_exp) exp = -exp;

  if (exp >= -4 && exp < 16) {
    if (exp < 0) {
      *out++ = '0';
      *out++ = '.';
      for (int i = 0; i < -exp - 1; ++i) *out++ = '0';
      std::memcpy(out, digits, static_cast<size_t>(ndigits));
      return out + ndigits;
    }
    const int int_len = exp + 1;
    if (ndigits <= int_len) {
      std::memcpy(out, digits, static_cast<size_t>(ndigits));
      out += ndigits;
      for (int i = ndigits; i < int_len; ++i) *out++ = '0';
      *out++ = '.';
      *out++ = '0';
      return out;
    }
    std::memcpy(out, digits, static_cast<size_t>(int_len));
    out += int_len;
    *out++ = '.';
    std::memcpy(out, digits + int_len, static_cast<size_t>(ndigits - int_len));
    return out + (ndigits - int_len);
  }
  *out++ = digits[0];
  if (ndigits > 1) {
    *out++ = '.';
    std::memcpy(out, digits + 1, static_cast<size_t>(ndigits - 1));
    out += ndigits - 1;
  }
  *out++ = 'e';
  *out++ = exp < 0 ? '-' : '+';
  return put_padded(out, static_cast<uint64_t>(exp < 0 ? -exp : exp), 2);
}

char* format_date(char* out, Date d) {
  const CivilDate c = civil_from_date(d);
  out = put_signed_padded(out, c.year, 4);
  *out++ = '-';
  out = put_two(out, c.month);
  *out++ = '-';
  return put_two(out, c.day);
}

char* format_time(char* out, TimeOfDay t, int fraction_digits) {
  const CivilTime c = civil_from_time(t);
  out = put_signed_padded(out, c.hour, 2);
  *out++ = ':';
  out = put_two(out, c.minute);
  *out++ = ':';
  out = put_two(out, c.second);
  if (fraction_digits > 0) {
    int64_t frac = c.nanos;
    for (int i = fraction_digits; i < 9; ++i) frac /= 10;
    *out++ = '.';
    out = put_padded(out, static_cast<uint64_t>(frac), fraction_digits);
  }
  return out;
}

char* format_datetime(char* out, DateTime dt, int fraction_digits, char separator) {
  out = format_date(out, date_of(dt));
  *out++ = separator;
  return format_time(out, time_of(dt), fraction_digits);
}

void append_integer(std::string& out, int64_t v) {
  char buf[kMaxCellText];
  out.append(buf, format_integer(buf, v));
}

void append_floating(std::string& out, double v) {
  char buf[kMaxCellText];
  out.append(buf, format_floating(buf, v));
}

std::string floating_text(double v) {
  std::string s;
  append_floating(s, v);
  return s;
}

void append_date(std::string& out, Date d) {
  char buf[kMaxCellText];
  out.append(buf, format_date(buf, d));
}

void append_time(std::string& out, TimeOfDay t, int fraction_digits) {
  char buf[kMaxCellText];
  out.append(buf, format_time(buf, t, fraction_digits));
}

void append_datetime(std::string& out, DateTime dt, int fraction_digits, char separator) {
  char buf[kMaxCellText];
  out.append(buf, format_datetime(buf, dt, fraction_digits, separator));
}

int fraction_digits_for(int64_t n) {
  if (n == 0) return 0;
  if (n % 1'000'000 == 0) return 3;
  if (n % 1'000 == 0) return 6;
  return 9;
}

int micro_or_nano_digits(int64_t n) {
  if (n == 0) return 0;
  return n % 1'000 == 0 ? 6 : 9;
}

void append_hex(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
}

}  // namespace quarrow::table
