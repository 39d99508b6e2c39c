#pragma once
// Calendar arithmetic of the script's Date class. A time value is a double counting
// milliseconds since 1 January 1970 00:00:00 UTC; NaN is an invalid date. The rules are
// the time-value algorithms of ECMA-262 edition 3 (section 15.9.1).
//
// The integer operations (yearFromTime and the component getters) take a time within
// kDateComputeLimit of the epoch: outside it, or for NaN, they answer 0 instead of
// converting an unbounded double to an integer. Callers test dateTimeInRange first and
// answer NaN for a time outside the valid range.
#include <cstdint>

class StringBuffer;

inline constexpr double kMsPerDay = 86400000.0;
inline constexpr double kMsPerHour = 3600000.0;
inline constexpr double kMsPerMinute = 60000.0;
inline constexpr double kMsPerSecond = 1000.0;
inline constexpr double kMaxTimeValue = 8.64e15;
// The valid range plus a day on either side, for local times of valid dates.
inline constexpr double kDateComputeLimit = kMaxTimeValue + kMsPerDay;

inline constexpr int kTwoDigitYearBase = 1900;
inline constexpr int kTwoDigitYearLimit = 100;
inline constexpr int kTwoDigitYearMax = 99;

// Days before each month: a common year's row, then a leap year's; entry 12 is the length.
extern const uint16_t kCumulativeDays[2][13];

bool dateTimeInRange(double t);  // finite and |t| <= 8.64e15

double dayFromTime(double t);
double dayFromYear(double y);
int daysInYear(int y);
int isLeapYear(int y);  // 1 or 0: the row of kCumulativeDays
int yearFromTime(double t);
int monthFromTime(double t);
int dateFromTime(double t);
int weekDay(double t);
int hourFromTime(double t);
int minFromTime(double t);
int secFromTime(double t);
int msFromTime(double t);
int daysInMonth(int leap, int month);

double makeTime(double hours, double minutes, double seconds, double ms);
double makeDay(double year, double month, double date);
double dayFromYearMonth(double year, double month);
double makeDate(double day, double time);
// NaN when t is NaN, infinite or beyond 8.64e15 in magnitude; else t truncated toward zero.
double timeClip(double t);

// year, month, date, hours, minutes, seconds, ms. A year below kTwoDigitYearLimit (or NaN)
// gets kTwoDigitYearBase added.
double timeFromFields(const double fields[7]);

// The local zone, from the host.
double timeZoneOffsetMs(double t);
double daylightAdjustmentMs(double t);
double localTime(double t);
double utcFromLocal(double t);
double timezoneOffsetMinutes(double t);

// The date text of t (local time), or the invalid-date text.
void formatDate(double t, StringBuffer& out);
inline constexpr char kInvalidDateText[] = "Invalid Date";

// The getters: full year, year - 1900, month, date, week day, hours, minutes, seconds, ms of
// t, in local time or in UTC. NaN for an invalid or out-of-range t or a component outside 0..8.
double dateComponent(double t, int component, bool utc);

// The setters: the component kinds, numbered as the script's selectors (the UTC forms
// are the same kinds with utc set).
enum class DateSetter {
  FullYear = 9,
  Month = 10,
  Date = 11,
  Hours = 12,
  Minutes = 13,
  Seconds = 14,
  Milliseconds = 15,
  TwoDigitYear = 20,
};
// The new time value after setting kind on t from fields[0 .. count-1] (the fields past count
// are missing and taken from t); already clipped. monthClampsDate: code of version 7 and
// later, where a date taken from t is limited to the new month's length.
double setDateFields(double t, DateSetter kind, const double* fields, int count, bool utc, bool monthClampsDate);

// Low 32 bits of x cut toward zero to 64 bits; NaN, infinities and values beyond the 64-bit
// range give 0.
int32_t truncateToInt32Bits(double x);
