#pragma once
// Texts of cell values shared by the writers: floating values as the
// shortest text that reads back as the same double (7.0, 0.0001, 1e-05,
// 1e+16, inf, -inf, nan), dates, times and date-and-times with a chosen
// number of fraction digits.
//
// Two forms: append_* add to a std::string; format_* write into a caller's
// buffer of at least kMaxCellText bytes and return the end, so the streaming
// writers format cells without allocating.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "table/result_table.h"

namespace quarrow::table {

// Room that any one format_* call may use.
inline constexpr size_t kMaxCellText = 48;

char* format_integer(char* out, int64_t v);
char* format_floating(char* out, double v);
char* format_date(char* out, Date d);
char* format_time(char* out, TimeOfDay t, int fraction_digits);
char* format_datetime(char* out, DateTime dt, int fraction_digits, char separator = ' ');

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

// Byte strings as text: two lower-case hexadecimal digits per byte.
void append_hex(std::string& out, std::string_view bytes);

}  // namespace quarrow::table
