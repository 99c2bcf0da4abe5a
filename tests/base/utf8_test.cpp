/*
 * Checks the conversions between UTF-8 and UTF-16 in both directions, and is_valid_utf8, against
 * one shared table. The first test decodes the bytes; the second encodes the expected UTF-16 and
 * decodes it again. Malformed input on either side is replaced rather than refused.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarrow::base {
namespace {

struct Case {
  const char* what;
  std::string utf8;
  std::u16string utf16;  // what utf16_of_utf8 makes of it
};

// Each invalid sequence becomes one U+FFFD per byte that starts no valid sequence.
const std::vector<Case> kCases{
    {"ascii", "plain", u"plain"},
    {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u00E9\u20AC\U0001F600"},
    {"highest scalar", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    {"C0 lead (overlong '/')", "\xC0\xAF", u"\uFFFD\uFFFD"},
    {"C1 lead (overlong 'A')", "\xC1\x81", u"\uFFFD\uFFFD"},
    {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
    {"overlong four bytes", "\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"encoded high surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"encoded low surrogate", "\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"F5 lead", "\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"FF byte", "a\xFF" "b", u"a\uFFFDb"},
    {"lone continuation", "\x80x", u"\uFFFDx"},
    {"two bytes cut short", "x\xC3", u"x\uFFFD"},
    {"three bytes cut short", "\xE2\x82", u"\uFFFD\uFFFD"},
    {"four bytes cut short before ascii", "\xF0\x9F\x98z", u"\uFFFD\uFFFD\uFFFDz"},
    {"lead then ascii", "\xC3(", u"\uFFFD("},
};

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(utf16_of_utf8(c.utf8), c.utf16);
    // Validity is read off the expected text, so a table entry must not hold a properly encoded
    // U+FFFD: that is valid UTF-8 but would count here as invalid.
    const bool valid = c.utf16.find(u'\uFFFD') == std::u16string::npos;
    EXPECT_EQ(is_valid_utf8(c.utf8), valid);
  }
}

TEST(Utf8, Utf16RoundTripsAndUnpairedSurrogatesAreReplaced) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string back;
    append_utf8_of_utf16(c.utf16.data(), c.utf16.size(), back);
    EXPECT_TRUE(is_valid_utf8(back));
    // Compared as UTF-16, because the bytes of an invalid case do not come back: \xFF decodes to
    // U+FFFD, which is encoded as EF BF BD.
    EXPECT_EQ(utf16_of_utf8(back), c.utf16);
  }
  // A high surrogate followed by b and a low one preceded by b: neither forms a pair, so each
  // becomes its own U+FFFD.
  const std::u16string unpaired{u'a', char16_t(0xD800), u'b', char16_t(0xDC00)};
  std::string out;
  append_utf8_of_utf16(unpaired.data(), unpaired.size(), out);
  EXPECT_EQ(out, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quarrow::base
