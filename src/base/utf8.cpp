/*
 * Converts text between UTF-8, UTF-16 and Windows-1252. next_code_point does the decoding for both
 * the validity check and the conversion to UTF-16, moving their loop index itself. append_utf8
 * does the encoding: the other two conversions pass it their non-ASCII characters, so surrogates
 * are replaced in one place. Nothing is kept between calls.
 */
#include "base/utf8.h"

namespace quarrow::base {

int32_t next_code_point(std::string_view s, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  int32_t cp = 0;
  int32_t min = 0;
  // The lead byte gives the length, the first payload bits and the smallest value that needs this
  // length. C3 A9 starts with cp 3 and ends as (3 << 6) | 0x29 = 0xE9.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return -1;
  }
  // A sequence cut off by the end of the text stops here, before the loop below could read past
  // it.
  if (s.size() - i < static_cast<size_t>(len)) {
    ++i;
    return -1;
  }
  for (int k = 1; k < len; ++k) {
    const unsigned char b = byte(i + static_cast<size_t>(k));
    if ((b & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // C0 80 decodes to 0, below its min of 0x80, and so is refused as overlong.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += static_cast<size_t>(len);
  return cp;
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (next_code_point(s, i) < 0) return false;
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementCharacter;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u16string utf16_of_utf8(std::string_view s) {
  std::u16string out;
  // No input gives more units than it has bytes: a four-byte sequence gives two, an invalid byte
  // one.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const int32_t cp = next_code_point(s, i);
    if (cp < 0) {
      out += static_cast<char16_t>(kReplacementCharacter);
    } else if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction: the upper bits 0x3D give D83D, the lower ten
      // bits 0x200 give DE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

void append_utf8_of_utf16(const char16_t* data, size_t units, std::string& out) {
  // Most texts are ASCII, or begin so: that run goes in at once.
  size_t i = 0;
  while (i < units && data[i] < 0x80) ++i;
  if (i != 0) {
    const size_t at = out.size();
    out.resize(at + i);
    char* ascii = out.data() + at;
    for (size_t k = 0; k < i; ++k) ascii[k] = static_cast<char>(data[k]);
  }
  for (; i < units; ++i) {
    char32_t cp = data[i];
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    // The bound is tested before data[i + 1] is read. A surrogate without its partner skips this
    // step and becomes U+FFFD in append_utf8.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units && data[i + 1] >= 0xDC00 && data[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (data[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(out, cp);
  }
}

namespace {

// The characters of Windows-1252's bytes 0x80 to 0x9F; the rest are Latin-1.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

void append_utf8_of_windows1252(std::string_view bytes, std::string& out) {
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) out += c;
    else append_utf8(out, b < 0xA0 ? kWindows1252High[b - 0x80] : char32_t{b});
  }
}

}  // namespace quarrow::base
