#pragma once
// The one UTF-8 and UTF-16 codec of the system. A UTF-8 sequence is valid
// when it is the shortest form of a Unicode scalar value: no overlong forms
// (C0, C1 and E0/F0 leads below their range), no encoded surrogates, nothing
// beyond U+10FFFF (F5..FF leads), no continuation byte without its lead and
// no sequence cut short. Conversions turn each invalid sequence into U+FFFD
// and go on after its first byte; a UTF-16 unit of an unpaired surrogate
// becomes U+FFFD too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarrow::base {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The code point of the sequence at s[i], advancing i past it; -1 for an
// invalid sequence, advancing i by one byte. REQUIRES: i < s.size().
int32_t next_code_point(std::string_view s, size_t& i);

// Whether every sequence of `s` is valid.
bool is_valid_utf8(std::string_view s);

// Appends the UTF-8 form of a scalar value (a surrogate or a value beyond
// U+10FFFF appends U+FFFD).
void append_utf8(std::string& out, char32_t cp);

std::u16string utf16_of_utf8(std::string_view utf8);
void append_utf8_of_utf16(const char16_t* data, size_t units, std::string& out);

// Appends the UTF-8 form of Windows-1252 text: every byte one character (the
// five bytes that code page leaves undefined as the C1 controls of their value).
void append_utf8_of_windows1252(std::string_view bytes, std::string& out);

}  // namespace quarrow::base
