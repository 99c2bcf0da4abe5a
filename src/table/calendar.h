#pragma once
// Calendar values of cells: dates (proleptic Gregorian), times of day and
// dates with times, without zone, and their calendar fields.
#include <cstdint>

namespace quarrow::table {

// A calendar date, without time of day.
struct Date {
  int32_t days = 0;  // days since 1970-01-01
};

// A time of day, nanoseconds since midnight.
struct TimeOfDay {
  int64_t nanos = 0;
};

// A date and time of day without zone, nanoseconds since 1970-01-01 00:00.
struct DateTime {
  int64_t nanos = 0;
};

// Calendar fields, for formatting and conversion.
struct CivilDate {
  int year = 1970;
  int month = 1;
  int day = 1;
};
struct CivilTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int64_t nanos = 0;  // fraction of the second, 0..999'999'999
};

Date date_from_civil(const CivilDate& d);
CivilDate civil_from_date(Date d);
TimeOfDay time_from_civil(const CivilTime& t);
CivilTime civil_from_time(TimeOfDay t);
DateTime make_datetime(Date d, TimeOfDay t);
Date date_of(DateTime dt);
TimeOfDay time_of(DateTime dt);

}  // namespace quarrow::table
