/*
 * Converts day counts and nanoseconds to calendar fields and back in integer arithmetic. The date
 * conversions start the year in March, which puts the leap day last, and work in 400-year eras of
 * 146097 days. Conversions take their fields unchecked; the two checks at the end tell beforehand
 * whether fields are real.
 */
#include "table/calendar.h"

namespace quarrow::table {
// Days from civil, after the well-known era-based algorithm for the
// proleptic Gregorian calendar.
Date date_from_civil(const CivilDate& d) {
  const int y = d.year - (d.month <= 2 ? 1 : 0);
  // Division truncates toward zero, so negative years are shifted to round down: y = -1 gives era
  // -1 and yoe 399.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned mp = static_cast<unsigned>(d.month > 2 ? d.month - 3 : d.month + 9);
  const unsigned doy = (153 * mp + 2) / 5 + static_cast<unsigned>(d.day) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 days separate 0000-03-01 from 1970-01-01, which has era 4 and doe 135080 and so gives
  // 0.
  return Date{static_cast<int32_t>(era * 146097 + static_cast<int>(doe) - 719468)};
}

CivilDate civil_from_date(Date date) {
  const int z = date.days + 719468;
  const int era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Leap days are taken out first, so the era's last day, doe 146096, gives 145999 / 365 = 399,
  // not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int y = static_cast<int>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{y + (m <= 2 ? 1 : 0), static_cast<int>(m), static_cast<int>(d)};
}

TimeOfDay time_from_civil(const CivilTime& t) {
  return TimeOfDay{((t.hour * 60LL + t.minute) * 60LL + t.second) * 1'000'000'000LL + t.nanos};
}

CivilTime civil_from_time(TimeOfDay t) {
  int64_t s = t.nanos / 1'000'000'000LL;
  CivilTime c;
  c.nanos = t.nanos % 1'000'000'000LL;
  c.second = static_cast<int>(s % 60);
  s /= 60;
  c.minute = static_cast<int>(s % 60);
  // Not wrapped at 24: a full day gives hour 24.
  c.hour = static_cast<int>(s / 60);
  return c;
}

DateTime add_nanos(DateTime dt, int64_t nanos) {
  int64_t day = dt.date.days + nanos / kNanosPerDay;
  int64_t rest = dt.time.nanos + nanos % kNanosPerDay;
  // The remainder has the sign of nanos, so with a time within the day one carry either way
  // suffices: midnight minus 1 ns becomes the previous day's last nanosecond.
  if (rest < 0) rest += kNanosPerDay, --day;
  if (rest >= kNanosPerDay) rest -= kNanosPerDay, ++day;
  return DateTime(Date{static_cast<int32_t>(day)}, TimeOfDay{rest});
}

bool is_calendar_date(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool is_time_of_day(int hour, int minute, int second, int64_t fraction_nanos) {
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 &&
         fraction_nanos >= 0 && fraction_nanos <= 999'999'999;
}

}  // namespace quarrow::table
