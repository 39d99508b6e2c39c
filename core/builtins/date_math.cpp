/*
 * Converts between time values, which are doubles counting milliseconds from the start of 1970 in
 * UTC, and calendar fields or date text. Reading goes from a time to its day number, from there to
 * the year and then to month and date; building runs the other way through makeDay, makeTime,
 * makeDate and timeClip. Local time is the same count shifted by what localZoneAt answers, so
 * local callers shift before splitting and shift back after building. Failure travels as NaN
 * through the building steps, while the single field readers answer 0 for a time they cannot
 * compute.
 */
#include "core/builtins/date_math.h"

#include <cmath>

#include "core/builtins/local_zone.h"
#include "core/foundation/number.h"
#include "core/foundation/string_buffer.h"

// Entry m is the number of days before month m, and the thirteenth is the length of the year, so
// row[m + 1] - row[m] also works for December. The row index is the 0 or 1 of isLeapYear.
const uint16_t kCumulativeDays[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

namespace {

// Bracket the year: a year has 365 or 366 days.
constexpr double kYearEstimateLow = 1.0 / 366.0;
constexpr double kYearEstimateHigh = 1.0 / 365.0;

const char kWeekDayNames[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char kMonthNames[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Week day, month, date, hours, minutes, seconds, offset sign, hours and minutes, year.
constexpr char kDateFormat[] = "%3 %3 %d %2:%2:%2 GMT%c%2%2 %d";

// NaN fails both comparisons and so counts as not computable; dateTimeInRange relies on the same
// effect.
bool computable(double t) { return t >= -kDateComputeLimit && t <= kDateComputeLimit; }

// A remainder folded into 0 .. divisor - 1.
double positiveRemainder(double a, double divisor) {
  double r = moduloNumbers(a, divisor);
  return r < 0 ? r + divisor : r;
}

}  // namespace

bool dateTimeInRange(double t) { return t >= -kMaxTimeValue && t <= kMaxTimeValue; }

int32_t truncateToInt32Bits(double x) {
  // Written as a negated range so that NaN lands here too. Inside the range the value wraps to its
  // low 32 bits: 4294967297 gives 1.
  if (!(x > -9223372036854775808.0 && x < 9223372036854775808.0)) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(x))));
}

// Floor, not truncation, so times before 1970 belong to the day they fall in: -1 ms is day -1.
double dayFromTime(double t) { return std::floor(t / kMsPerDay); }

// 365 days a year plus the leap days since 1970, as a day number for 1 January. For 2000 that is
// 10950 + 7 - 0 + 0 = 10957.
double dayFromYear(double y) {
  return 365.0 * (y - 1970) + std::floor((y - 1969) / 4) - std::floor((y - 1901) / 100) +
         std::floor((y - 1601) / 400);
}

int daysInYear(int y) { return isLeapYear(y) ? 366 : 365; }

int isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0 ? 1 : 0; }

int yearFromTime(double t) {
  if (!computable(t)) return 0;
  double d = dayFromTime(t);
  int low, high;
  // Dividing the day number by 366 and by 365 brackets the year. Before 1970 the two swap, because
  // the smaller divisor then reaches further into the past.
  if (t >= 0) {
    low = static_cast<int>(std::floor(d * kYearEstimateLow)) + 1970;
    high = static_cast<int>(std::ceil(d * kYearEstimateHigh)) + 1970;
  } else {
    low = static_cast<int>(std::floor(d * kYearEstimateHigh)) + 1970;
    high = static_cast<int>(std::ceil(d * kYearEstimateLow)) + 1970;
  }
  // The wanted year stays within low and high. For day 10957 they are 1999 and 2001; mid is 2000,
  // the time is not before 2000 but is before 2001, so 2000 is returned at once.
  while (low < high) {
    int mid = (low + high) / 2;
    if (t < dayFromYear(mid) * kMsPerDay) {
      high = mid - 1;
    } else {
      low = mid + 1;
      if (t < dayFromYear(low) * kMsPerDay) return mid;
    }
  }
  return low;
}

namespace {

// Counts from 0 for 1 January; year has to be the one yearFromTime gives for t.
int dayWithinYear(double t, int year) { return static_cast<int>(dayFromTime(t) - dayFromYear(year)); }

}  // namespace

int monthFromTime(double t) {
  if (!computable(t)) return 0;
  int year = yearFromTime(t);
  const uint16_t* row = kCumulativeDays[isLeapYear(year)];
  // Day 59 of a common year reaches the entry 59 and is in March, month 2; in a leap year that
  // entry is 60, so it is still February.
  int d = dayWithinYear(t, year);
  int month = 0;
  while (month < 11 && d >= row[month + 1]) ++month;
  return month;
}

int dateFromTime(double t) {
  if (!computable(t)) return 0;
  int year = yearFromTime(t);
  return dayWithinYear(t, year) - kCumulativeDays[isLeapYear(year)][monthFromTime(t)] + 1;
}

int weekDay(double t) {
  if (!computable(t)) return 0;
  // Day 0 was a Thursday, hence the 4 with Sunday as 0. Folding keeps days before 1970 in 0 to 6.
  return static_cast<int>(positiveRemainder(dayFromTime(t) + 4, 7));
}

int hourFromTime(double t) {
  if (!computable(t)) return 0;
  return static_cast<int>(positiveRemainder(std::floor((t + 0.5) / kMsPerHour), 24));
}

int minFromTime(double t) {
  if (!computable(t)) return 0;
  // Floor comes before folding, so -1 ms gives minute -1 and then 59.
  return static_cast<int>(positiveRemainder(std::floor(t / kMsPerMinute), 60));
}

int secFromTime(double t) {
  if (!computable(t)) return 0;
  return static_cast<int>(positiveRemainder(std::floor(t / kMsPerSecond), 60));
}

int msFromTime(double t) {
  if (!computable(t)) return 0;
  return static_cast<int>(positiveRemainder(t, 1000));
}

int daysInMonth(int leap, int month) {
  if (month < 0 || month > 11) return 0;
  const uint16_t* row = kCumulativeDays[leap ? 1 : 0];
  return row[month + 1] - row[month];
}

double makeTime(double hours, double minutes, double seconds, double ms) {
  // Fields may exceed their usual range: 90 minutes simply add 5400000 ms, and 25 hours run into
  // the next day when makeDate adds the result.
  return truncateNumber(hours) * kMsPerHour + truncateNumber(minutes) * kMsPerMinute +
         truncateNumber(seconds) * kMsPerSecond + truncateNumber(ms);
}

double dayFromYearMonth(double year, double month) {
  if (!std::isfinite(year) || !std::isfinite(month)) return makeNaN();
  double m = std::floor(month);
  // Months outside 0 to 11 are refused here; makeDay folds them into the year first.
  if (m < 0 || m > 11) return makeNaN();
  double y = truncateNumber(year);
  // Years this far out give no valid date; they would not fit the integer year rule.
  if (std::fabs(y) > 400000) return makeNaN();
  int leap = isLeapYear(static_cast<int>(y));
  return dayFromYear(y) + kCumulativeDays[leap][static_cast<int>(m)];
}

double makeDay(double year, double month, double date) {
  year = truncateNumber(year);
  month = truncateNumber(month);
  date = truncateNumber(date);
  if (!std::isfinite(year) || !std::isfinite(month) || !std::isfinite(date)) return makeNaN();
  // Month 14 of 2023 becomes month 2 of 2024, and month -1 the December before. The date is added
  // as plain days, so date 0 is the last day of the previous month.
  return dayFromYearMonth(year + std::floor(month / 12), positiveRemainder(month, 12)) + date - 1;
}

double makeDate(double day, double time) { return day * kMsPerDay + time; }

double timeClip(double t) {
  if (!std::isfinite(t) || std::fabs(t) > kMaxTimeValue) return makeNaN();
  return truncateNumber(t);
}

double timeFromFields(const double fields[7]) {
  double year = fields[0];
  // Years below the limit get the base added. The negated test lets NaN in as well, which stays
  // NaN.
  if (!(year >= kTwoDigitYearLimit)) year += kTwoDigitYearBase;
  return makeDate(makeDay(year, fields[1], fields[2]), makeTime(fields[3], fields[4], fields[5], fields[6]));
}

// ---- local time

double timeZoneOffsetMs(double t) { return localZoneAt(t).standardOffsetMs; }
double daylightAdjustmentMs(double t) { return localZoneAt(t).daylightMs; }

double localTime(double t) {
  if (!std::isfinite(t)) return t;
  LocalZoneAnswer zone = localZoneAt(t);
  return t + zone.standardOffsetMs + zone.daylightMs;
}

double utcFromLocal(double t) {
  if (!std::isfinite(t)) return t;
  double standard = timeZoneOffsetMs(t);
  // The daylight part is asked for at the time with the standard offset already removed, since t
  // itself is local. With one hour of each, local 12:00 becomes 11:00 and then 10:00.
  return t - standard - daylightAdjustmentMs(t - standard);
}

double timezoneOffsetMinutes(double t) {
  if (!dateTimeInRange(t)) return makeNaN();
  // UTC minus local, so a zone two hours ahead gives -120. formatDate uses the opposite sign.
  return (t - localTime(t)) / kMsPerMinute;
}

void formatDate(double t, StringBuffer& out) {
  if (!dateTimeInRange(t)) {
    out.appendText(kInvalidDateText);
    return;
  }
  double u = localTime(t);
  int month = monthFromTime(u);
  int day = weekDay(u);
  // Guards the two name tables, which are indexed by these values.
  if (month < 0 || month > 11 || day < 0 || day > 6) {
    out.appendText(kInvalidDateText);
    return;
  }
  int offset = static_cast<int>(truncateNumber((u - t) / kMsPerMinute));
  // Split without its sign, so -210 minutes print as a minus with 03 and 30.
  int magnitude = offset < 0 ? -offset : offset;
  out.appendFormat(kDateFormat, kWeekDayNames[day], kMonthNames[month], dateFromTime(u), hourFromTime(u),
                   minFromTime(u), secFromTime(u), offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60,
                   yearFromTime(u));
}

double dateComponent(double t, int component, bool utc) {
  if (!dateTimeInRange(t)) return makeNaN();
  double u = utc ? t : localTime(t);
  switch (component) {
    case 0: return yearFromTime(u);
    case 1: return yearFromTime(u) - 1900;
    case 2: return monthFromTime(u);
    case 3: return dateFromTime(u);
    case 4: return weekDay(u);
    case 5: return hourFromTime(u);
    case 6: return minFromTime(u);
    case 7: return secFromTime(u);
    case 8: return msFromTime(u);
    default: return makeNaN();
  }
}

double setDateFields(double t, DateSetter kind, const double* fields, int count, bool utc, bool monthClampsDate) {
  // A field the script left out keeps the value it has in t. The main field of most setters has no
  // such fallback and gives NaN.
  auto field = [&](int i, double fromT) { return i < count ? fields[i] : fromT; };
  // Setting the year of an invalid date starts from +0, as for ECMA-262's setFullYear.
  bool yearSetter = kind == DateSetter::FullYear || kind == DateSetter::TwoDigitYear;
  double u;
  if (!dateTimeInRange(t)) {
    if (!yearSetter) return makeNaN();
    u = 0;
  } else {
    u = utc ? t : localTime(t);
  }
  // The time is split so that date setters can keep the time of day and time setters the day.
  double timeInDay = positiveRemainder(u, kMsPerDay);
  double day = dayFromTime(u);
  double result;
  switch (kind) {
    case DateSetter::FullYear:
    case DateSetter::TwoDigitYear: {
      double year = count > 0 ? fields[0] : makeNaN();
      if (kind == DateSetter::TwoDigitYear && year >= 0 && year <= kTwoDigitYearMax) year += kTwoDigitYearBase;
      double month = kind == DateSetter::FullYear ? field(1, monthFromTime(u)) : monthFromTime(u);
      double date = kind == DateSetter::FullYear ? field(2, dateFromTime(u)) : dateFromTime(u);
      result = makeDate(makeDay(year, month, date), timeInDay);
      break;
    }
    case DateSetter::Month: {
      int year = yearFromTime(u);
      double month = count > 0 ? fields[0] : makeNaN();
      double date;
      if (count > 1) {
        date = fields[1];
      } else {
        date = dateFromTime(u);
        double m = truncateNumber(month);
        // With clamping, 31 January moved to month 1 of 2023 becomes 28 February; without it
        // makeDay carries over to 3 March. Months outside the year are not clamped.
        if (monthClampsDate && m >= 0 && m <= 11) {
          int length = daysInMonth(isLeapYear(year), static_cast<int>(m));
          if (date > 0 && date <= 31 && date >= length) date = length;
        }
      }
      result = makeDate(makeDay(year, month, date), timeInDay);
      break;
    }
    case DateSetter::Date:
      result = makeDate(makeDay(yearFromTime(u), monthFromTime(u), count > 0 ? fields[0] : makeNaN()), timeInDay);
      break;
    case DateSetter::Hours:
      result = makeDate(day, makeTime(count > 0 ? fields[0] : makeNaN(), field(1, minFromTime(u)),
                                      field(2, secFromTime(u)), field(3, msFromTime(u))));
      break;
    case DateSetter::Minutes: {
      // These three go through 32-bit integers, so NaN sets 0.
      double minutes = truncateToInt32Bits(field(0, minFromTime(u)));
      double seconds = truncateToInt32Bits(field(1, secFromTime(u)));
      double ms = truncateToInt32Bits(field(2, msFromTime(u)));
      result = makeDate(day, makeTime(hourFromTime(u), minutes, seconds, ms));
      break;
    }
    case DateSetter::Seconds:
      result = makeDate(day, makeTime(hourFromTime(u), minFromTime(u), count > 0 ? fields[0] : makeNaN(),
                                      field(1, msFromTime(u))));
      break;
    case DateSetter::Milliseconds:
      result = makeDate(day, makeTime(hourFromTime(u), minFromTime(u), secFromTime(u),
                                      count > 0 ? fields[0] : makeNaN()));
      break;
    default:
      return makeNaN();
  }
  // The zone is asked for the new time, so a date moved across a daylight change keeps its local
  // hour. timeClip comes last because its limit applies to UTC.
  if (!utc) result = utcFromLocal(result);
  return timeClip(result);
}
