/*
 * Checks upper_case and lower_case on text and on raw bytes. A table pairs inputs with exact
 * outputs, including malformed UTF-8, whose bytes must come through unchanged while the ASCII
 * letters around them are still converted. A sweep over the code points then checks properties
 * that a table cannot cover.
 */
#include "base/text_case.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace quarrow::base {
namespace {

TEST(TextCase, UpperCase) {
  // The result can be longer than the input: ɐ takes two bytes and Ɐ three. The overlong case
  // splits its literal because an a directly after \xAF would be read as a further hex digit.
  const struct {
    const char* what;
    std::string text;
    std::string upper;
  } cases[] = {
      {"empty", "", ""},
      {"ascii", "live_2024 Test-z", "LIVE_2024 TEST-Z"},
      {"latin-1", "café crème à ÿ µ", "CAFÉ CRÈME À Ÿ Μ"},
      {"already upper", "CAFÉ ÀÉÎÕÜ ΩЖ", "CAFÉ ÀÉÎÕÜ ΩЖ"},
      {"latin extended, alternating pairs", "łódź žluťoučký ő ǆ ǅ", "ŁÓDŹ ŽLUŤOUČKÝ Ő Ǆ Ǆ"},
      {"greek, final sigma and tonos", "αβγ λόγος ά ΐ", "ΑΒΓ ΛΌΓΟΣ Ά ΐ"},
      {"cyrillic", "привет ёж ї", "ПРИВЕТ ЁЖ Ї"},
      {"into ascii: dotless i, long s", "ıſ", "IS"},
      {"no language rule: i stays I", "istanbul", "ISTANBUL"},
      {"two bytes to three", "ɐɫ", "ⱯⱢ"},
      {"four bytes", "𐐨𞤢", "𐐀𞤀"},
      {"no simple upper case: kept", "straße ﬁ ŉ", "STRAßE ﬁ ŉ"},
      {"not letters", "1-2_3 €✓ 中文 😀 \t\n", "1-2_3 €✓ 中文 😀 \t\n"},
      {"windows-1252 byte", "caf\xE9 x", "CAF\xE9 X"},
      {"cut short at the end", "ab\xC3", "AB\xC3"},
      {"lead then ascii", "a\xC3(b", "A\xC3(B"},
      {"overlong", "\xC0\xAF" "a", "\xC0\xAF" "A"},
      {"lone continuation", "\x80z\xBF", "\x80Z\xBF"},
      {"encoded surrogate", "\xED\xA0\x80x", "\xED\xA0\x80X"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80q", "\xF4\x90\x80\x80Q"},
      {"invalid between letters", "é\xFFé", "É\xFFÉ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(upper_case(c.text), c.upper);
  }
}

// Every scalar value: valid UTF-8 of one character comes out, and what comes
// out is its own upper case.
TEST(TextCase, UpperCaseOfEveryCharacterIsOneCharacterAndStaysUpper) {
  std::string one;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are not scalar values and have no valid UTF-8 form.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    one.clear();
    append_utf8(one, cp);
    const std::string upper = upper_case(one);
    size_t i = 0;
    ASSERT_GE(next_code_point(upper, i), 0) << std::hex << uint32_t(cp);
    // One decoding step has moved i to the end, so the result holds exactly one character.
    ASSERT_EQ(i, upper.size()) << std::hex << uint32_t(cp);
    ASSERT_EQ(upper_case(upper), upper) << std::hex << uint32_t(cp);
  }
}

TEST(TextCase, LowerCaseChangesAsciiLettersOnly) {
  // É is outside ASCII and stays, although upper_case does convert é.
  EXPECT_EQ(lower_case("SalesOrders ÉCOLE-9"), "salesorders École-9");
}

}  // namespace
}  // namespace quarrow::base
