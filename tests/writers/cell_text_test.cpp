// Cell texts shared by the writers: the shortest floating form with its
// exponent rule, whole numbers at their limits, dates and times.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "writers/cell_text.h"

namespace quarrow::writers {
namespace {

// The cases sit on both sides of the switch to exponent form: 0.0001 and 9999999999999998.0 stay
// plain, 1e-05 and 1e16 do not. In 1.2345678901234567e16 the last digit changes to 8 because
// doubles of that size are 2 apart.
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
  // Comparing texts lets nan be checked like the rest, and tells -0.0 from 0.0, which compare
  // equal as numbers.
  for (const auto& [v, want] : cases) EXPECT_EQ(floating_text(v), want) << want;
}

// Whatever the value, the text reads back as the same double.
TEST(CellText, FloatingTextsReadBack) {
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 random(42);
  for (int i = 0; i < 100'000; ++i) {
    // Random bit patterns reach all exponents, both signs and subnormals, which evenly spread
    // values would hardly touch.
    uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    // NaN is unequal even to itself, and "inf" has neither a point nor an exponent.
    if (!std::isfinite(v)) continue;
    const std::string s = floating_text(v);
    double back = 0;
    std::from_chars(s.data(), s.data() + s.size(), back);
    ASSERT_EQ(back, v) << s;
    ASSERT_TRUE(s.find('.') != std::string::npos || s.find('e') != std::string::npos) << s;
  }
}

TEST(CellText, WholeNumbersAtTheirLimits) {
  // The minimum is the hard case: its magnitude does not fit in int64_t, so it cannot simply be
  // negated.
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
  std::string s;
  // A moment just before 1970, where a count from the epoch is negative; the time must still read
  // forwards.
  append_datetime(s, make_datetime(date_from_civil({1969, 12, 31}), time_from_civil({23, 59, 59, 0})), 0, 'T');
  EXPECT_EQ(s, "1969-12-31T23:59:59");
  EXPECT_EQ(fraction_digits_for(0), 0);
  // The digits come in steps of three: half a second needs 3, 123456 microseconds need 6, one
  // nanosecond needs 9.
  EXPECT_EQ(fraction_digits_for(500'000'000), 3);
  EXPECT_EQ(fraction_digits_for(123'456'000), 6);
  EXPECT_EQ(fraction_digits_for(1), 9);
  EXPECT_EQ(micro_or_nano_digits(500'000'000), 6);
}

}  // namespace
}  // namespace quarrow::writers
