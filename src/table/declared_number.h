#pragma once
// DeclaredNumber: what a source declares of a numeric column, where it says:
// a whole number of 2, 4 or 8 bytes, or a decimal of a precision (digits in
// all) and a scale (digits after the point), or nothing known. It tells a
// target what type would fit the column; it changes no value of it (a
// decimal is held as the nearest double, as every other number). A target
// that narrows a column's type by it checks every value first: a source may
// declare less than it holds.
#include <cstdint>

namespace quarrow::table {

struct DeclaredNumber {
  enum class Form : uint8_t { unknown, whole, decimal };
  Form form = Form::unknown;
  uint8_t bytes = 0;       // whole: 2, 4 or 8
  uint32_t precision = 0;  // decimal
  uint32_t scale = 0;      // decimal

  static constexpr DeclaredNumber whole(uint8_t bytes) { return {Form::whole, bytes, 0, 0}; }
  static constexpr DeclaredNumber decimal(uint32_t precision, uint32_t scale) {
    return {Form::decimal, 0, precision, scale};
  }
  friend constexpr bool operator==(const DeclaredNumber&, const DeclaredNumber&) = default;
};

}  // namespace quarrow::table
