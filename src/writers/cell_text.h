#pragma once
// Texts of cell values shared by the writers: floating values as the
// shortest text that reads back as the same double (7.0, 0.0001, 1e-05,
// 1e+16, inf, -inf, nan), dates, times and date-and-times with a chosen
// number of fraction digits.
#include <cstdint>
#include <string>

#include "writers/result_table.h"

namespace quarrow::writers {

void append_integer(std::string& out, int64_t v);
void append_floating(std::string& out, double v);
void append_date(std::string& out, Date d);  // YYYY-MM-DD
// HH:MM:SS, then "." and `fraction_digits` digits (0, 3, 6 or 9; 0 writes no point).
void append_time(std::string& out, TimeOfDay t, int fraction_digits);
// YYYY-MM-DD HH:MM:SS[.fff|.ffffff|.fffffffff]; `separator` between date and time.
void append_datetime(std::string& out, DateTime dt, int fraction_digits, char separator = ' ');

// The fewest of 0, 3, 6, 9 digits that show a fraction of a second exactly.
int fraction_digits_for(int64_t nanos_of_second);
// 0, 6 or 9: microseconds when there is a fraction, nanoseconds when needed.
int micro_or_nano_digits(int64_t nanos_of_second);

std::string floating_text(double v);

}  // namespace quarrow::writers
