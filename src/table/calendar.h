#pragma once
// Calendar values of cells: dates (proleptic Gregorian), times of day and
// dates with times, without zone, and their calendar fields. A date with
// time is a day count and a time of day, so every instant from 0001-01-01
// to 9999-12-31 23:59:59.999999999 (and well beyond) is held exactly.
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

// A date and time of day without zone. REQUIRES: `time` lies within the day.
struct DateTime {
  Date date;
  TimeOfDay time;
  constexpr DateTime() = default;
  constexpr DateTime(Date d, TimeOfDay t) : date(d), time(t) {}
};

constexpr int64_t kNanosPerDay = 86'400'000'000'000LL;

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
inline DateTime make_datetime(Date d, TimeOfDay t) { return DateTime(d, t); }
inline Date date_of(DateTime dt) { return dt.date; }
inline TimeOfDay time_of(DateTime dt) { return dt.time; }
// The instant `nanos` nanoseconds after `dt` (negative: before), the day
// carried; for rounding, where the change is below a day.
DateTime add_nanos(DateTime dt, int64_t nanos);
// Orders instants: negative, zero or positive.
inline int compare(DateTime a, DateTime b) {
  if (a.date.days != b.date.days) return a.date.days < b.date.days ? -1 : 1;
  return a.time.nanos < b.time.nanos ? -1 : a.time.nanos > b.time.nanos ? 1 : 0;
}

// Whether calendar fields as a driver hands them over name a real value:
// months 1..12, a day the month has, hours 0..23, minutes and seconds 0..59,
// a fraction below one second. (A date of year 0 or below, or past 9999,
// counts as real: the calendar goes on; the writers show it as it is.)
bool is_calendar_date(int year, int month, int day);
bool is_time_of_day(int hour, int minute, int second, int64_t fraction_nanos);

}  // namespace quarrow::table
