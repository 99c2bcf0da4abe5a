// Cell texts shared by the writers: the shortest floating form with its
// exponent rule, whole numbers at their limits, dates and times.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "table/cell_text.h"

namespace quarrow::table {
namespace {

// Exact texts on both sides of the layout rule. Fixed digits run from 0.0001 to just below 1e16,
// with ".0" added to whole values; outside that range an exponent of at least two digits is used.
// So 1e15 is written out in full, but 1e16 gives "1e+16" and 1e-05 keeps its zero.
TEST(CellText, FloatingForms) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<double, const char*>> cases{
      {7.0, "7.0"}, {-7.0, "-7.0"}, {0.0, "0.0"}, {-0.0, "-0.0"}, {1.5, "1.5"}, {0.1, "0.1"},
      {0.0001, "0.0001"}, {0.00012345, "0.00012345"}, {1e-05, "1e-05"}, {2.5e-07, "2.5e-07"},
      {1234.25, "1234.25"}, {1e15, "1000000000000000.0"}, {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"}, {1.2345678901234567e16, "1.2345678901234568e+16"}, {1e100, "1e+100"},
      {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e+308"}, {1.0 / 3, "0.3333333333333333"},
      {123456789012.5, "123456789012.5"}, {inf, "inf"}, {-inf, "-inf"}, {std::nan(""), "nan"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(floating_text(v), want) << want;
}

// Whatever the value, the text reads back as the same double.
TEST(CellText, FloatingTextsReadBack) {
  // A fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937_64 random(42);
  for (int i = 0; i < 100'000; ++i) {
    // Random bits, not random numbers, reach the whole range of exponents. Infinities and NaN are
    // passed over below; a NaN would not even equal itself.
    uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    const std::string s = floating_text(v);
    double back = 0;
    std::from_chars(s.data(), s.data() + s.size(), back);
    ASSERT_EQ(back, v) << s;
    // A floating text must not look like a whole number: 7.0 may not come out as "7".
    ASSERT_TRUE(s.find('.') != std::string::npos || s.find('e') != std::string::npos) << s;
  }
}

// Values with few decimals (prices, quantities, rates) and their near
// neighbours: the text holds exactly the shortest digits, laid out fixed for
// decimal exponents -4..15, and reads back as the same double.
TEST(CellText, FewDecimalsGiveTheShortestDigits) {
  std::mt19937_64 random(7);
  std::vector<double> values;
  for (int i = 0; i < 200'000; ++i) {
    const int decimals = static_cast<int>(random() % 10);
    // The random shift of 0 to 50 bits spreads the sizes: a shift of 3 gives 0 to 7. With 2
    // decimals, 1234 becomes 12.34.
    const auto whole = static_cast<int64_t>(random() % (int64_t{1} << (random() % 51)));
    double v = static_cast<double>(whole) / std::pow(10.0, decimals);
    // One step away from a short value, the shortest text is usually long: the double above 0.1 is
    // 0.10000000000000002.
    if (i % 4 == 1) v = std::nextafter(v, 1e300);
    if (i % 4 == 2) v = std::nextafter(v, 0.0);
    if (i % 8 == 3) v = -v;
    values.push_back(v);
  }
  // Chosen by hand: both sides of 1e-4, where the layout changes, values just below 1e15, and both
  // sides of 2^50 (1125899906842624).
  for (double v : {1e-4, 0.00010000000000000002, 9.999999999999999e-5, 0.1, 0.3, 1.0 / 3, 2.675, 1e15 - 0.125,
                   1125899906842623.9, 1125899906842624.0, 999999999999999.9, 0.99999999999999994})
    values.push_back(v);
  for (double v : values) {
    if (v == 0) continue;
    const std::string s = floating_text(v);
    double back = 0;
    std::from_chars(s.data(), s.data() + s.size(), back);
    ASSERT_EQ(back, v) << s;
    // One byte is held back for the '\0' that atoi needs, since to_chars writes none.
    char sci[41];
    char* end = std::to_chars(sci, sci + sizeof sci - 1, v, std::chars_format::scientific).ptr;
    const std::string_view sci_text(sci, static_cast<size_t>(end - sci));
    *end = '\0';
    const int exponent = std::atoi(sci + sci_text.find('e') + 1);
    // Leaves only the significant digits, so that both layouts compare equal: "1200.0" and
    // "1.2e+03" each give "12".
    auto digits = [](std::string_view t) {
      std::string d;
      for (char c : t.substr(0, t.find('e')))
        if (c >= '0' && c <= '9') d += c;
      d.erase(0, std::min(d.find_first_not_of('0'), d.size()));
      while (!d.empty() && d.back() == '0') d.pop_back();
      return d;
    };
    ASSERT_EQ(digits(s), digits(sci_text)) << s << " " << sci_text;
    // The exponent decides the layout: 1e-4 has -4 and is fixed, 9.999999999999999e-5 has -5 and
    // is not.
    ASSERT_EQ(s.find('e') == std::string::npos, exponent >= -4 && exponent < 16) << s << " " << sci_text;
  }
}

// Covers the steps where a digit is added (9 to 10, 99 to 100) and the least int64_t, which cannot
// simply be negated.
TEST(CellText, WholeNumbersAtTheirLimits) {
  for (int64_t v : {int64_t{0}, int64_t{9}, int64_t{10}, int64_t{-7}, int64_t{99}, int64_t{100}, int64_t{1234567890123},
                    std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
    std::string s;
    append_integer(s, v);
    EXPECT_EQ(s, std::to_string(v));
  }
}

TEST(CellText, DatesAndTimes) {
  const DateTime dt = make_datetime(date_from_civil({2024, 2, 29}), time_from_civil({7, 5, 3, 120'000'000}));
  const std::vector<std::pair<int, const char*>> cases{{0, "2024-02-29 07:05:03"},
                                                       {3, "2024-02-29 07:05:03.120"},
                                                       {6, "2024-02-29 07:05:03.120000"},
                                                       {9, "2024-02-29 07:05:03.120000000"}};
  for (const auto& [digits, want] : cases) {
    std::string s;
    append_datetime(s, dt, digits);
    EXPECT_EQ(s, want);
  }
  // One second before 1970 the count of nanoseconds is negative; rounding toward zero would land
  // on the wrong day.
  std::string s;
  append_datetime(s, make_datetime(date_from_civil({1969, 12, 31}), time_from_civil({23, 59, 59, 0})), 0, 'T');
  EXPECT_EQ(s, "1969-12-31T23:59:59");
  // The fewest digits of 0, 3, 6 or 9 that lose nothing: half a second needs 3, a single
  // nanosecond 9. micro_or_nano_digits gives 6 for that same half second.
  EXPECT_EQ(fraction_digits_for(0), 0);
  EXPECT_EQ(fraction_digits_for(500'000'000), 3);
  EXPECT_EQ(fraction_digits_for(123'456'000), 6);
  EXPECT_EQ(fraction_digits_for(1), 9);
  EXPECT_EQ(micro_or_nano_digits(500'000'000), 6);
}

}  // namespace
}  // namespace quarrow::table
