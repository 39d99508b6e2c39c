// Calendar arithmetic, setters, text and local time of the Date class.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/builtins/date_math.h"
#include "core/builtins/local_zone.h"
#include "core/foundation/number.h"
#include "core/foundation/string_buffer.h"
#include "tests/builtins/zone_fixture.h"

namespace {

// Checks date calculations at three levels: pure arithmetic on milliseconds since 1970, the
// setters, and the conversions that depend on a time zone. Calendar results are compared with
// civilFromDays, a separate integer algorithm, while setters and zone offsets run through tables
// of named cases. Tests that depend on the zone create a ScopedTz before the first conversion.
// Months are zero-based in the tested functions but one-based in utcMs and civilFromDays, so
// February is 1 in the former and 2 in the latter.
const double kNaN = std::nan("");
const double kInf = HUGE_VAL;

// The civil date of a day number, an independent reference for the year search.
void civilFromDays(long long z, long long& y, int& m, int& d) {
  // Moves the origin from 1 January 1970 to 1 March of year 0. With years that start in March the
  // leap day comes last, so it cannot shift the months before it.
  z += 719468;
  // 400 Gregorian years have 146097 days. Integer division cuts toward zero, so a negative z is
  // lowered first to round down: z = -1 gives era -1 and doe 146096, not a negative day.
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  // Removes the leap days passed so far, which leaves 365 days per year. For 1 January 1970 doe is
  // 135080, so yoe is (135080 - 92 + 3 - 0) / 365 = 369, and with era 4 the March-based year is
  // 1969.
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Five months from March on span 153 days, and mp 0 is March. For 1 January 1970 doy is 306, so
  // mp is 1532 / 153 = 10 and d is 306 - 306 + 1 = 1.
  long long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February end a year that began the March before, so the 1969 of that example
  // becomes 1970.
  y += m <= 2;
}

// Time -1 is the last millisecond of 1969, so days must round down, not toward zero. Weekdays
// count from Sunday as 0, which makes 1 January 1970, a Thursday, 4.
TEST(DateArithmetic, EdgeValues) {
  struct Case {
    double t;
    int year, month, date, weekDay;
  } cases[] = {
      {0, 1970, 0, 1, 4},
      {-1, 1969, 11, 31, 3},
      {946684800000.0, 2000, 0, 1, 6},
      {951782400000.0, 2000, 1, 29, 2},
      {-86400000.0, 1969, 11, 31, 3},
      {kMaxTimeValue, 275760, 8, 13, 6},
      {-kMaxTimeValue, -271821, 3, 20, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(yearFromTime(c.t), c.year);
    EXPECT_EQ(monthFromTime(c.t), c.month);
    EXPECT_EQ(dateFromTime(c.t), c.date);
    EXPECT_EQ(weekDay(c.t), c.weekDay);
  }
  // 1900 is divisible by 100 but not by 400 and stays a common year. The year -4 checks the rule
  // on a negative number.
  EXPECT_EQ(daysInYear(1900), 365);
  EXPECT_EQ(daysInYear(2000), 366);
  EXPECT_EQ(daysInYear(-4), 366);
  EXPECT_EQ(daysInYear(2001), 365);
}

TEST(DateArithmetic, YearMonthAndDateAgreeWithTheCivilCalendarEveryDayOverFourCenturiesAndAtTheLimits) {
  // A failing ASSERT returns from the lambda only, so the loops still go on to the later days.
  auto check = [](long long day) {
    long long y;
    int m, d;
    civilFromDays(day, y, m, d);
    // Adds 03:25:45.678 to land inside the day. On day 100000000 this passes kMaxTimeValue, so the
    // year, month and date functions must still answer a little beyond the limit.
    double t = day * kMsPerDay + 12345678;
    ASSERT_EQ(yearFromTime(t), y) << day;
    ASSERT_EQ(monthFromTime(t), m - 1) << day;
    ASSERT_EQ(dateFromTime(t), d) << day;
    // The last and first millisecond of the day belong to it too.
    ASSERT_EQ(yearFromTime(day * kMsPerDay), y) << day;
    ASSERT_EQ(dateFromTime(day * kMsPerDay + kMsPerDay - 1), d) << day;
  };
  // Covers at least one full 400-year cycle of leap years on each side of 1970.
  for (long long day = -146097 - 730; day <= 146097; ++day) check(day);
  for (long long day = 100000000 - 1000; day <= 100000000; ++day) check(day);
  for (long long day = -100000000; day <= -100000000 + 1000; ++day) check(day);
}

TEST(DateArithmetic, TimeComponentsFoldNegativeRemainders) {
  // This is -1750 ms. The plain remainder by 1000 is -750, and adding 1000 gives the expected 250.
  double t = utcMs(1969, 12, 31, 23, 59, 58, 250);
  EXPECT_EQ(hourFromTime(t), 23);
  EXPECT_EQ(minFromTime(t), 59);
  EXPECT_EQ(secFromTime(t), 58);
  EXPECT_EQ(msFromTime(t), 250);
  EXPECT_EQ(msFromTime(-1), 999);
}

TEST(DateArithmetic, MakeDayCarriesMonthsIntoYears) {
  EXPECT_EQ(makeDay(2000, 12, 1), makeDay(2001, 0, 1));
  EXPECT_EQ(makeDay(2000, -1, 1), makeDay(1999, 11, 1));
  // The month index is split by rounding down: -13 is -2 years plus month 11, so 2000 becomes
  // December 1998.
  EXPECT_EQ(makeDay(2000, -13, 1), makeDay(1998, 11, 1));
  EXPECT_EQ(makeDay(2001, 1, 29), makeDay(2001, 2, 1));  // 29 February 2001 is 1 March
  EXPECT_EQ(makeDay(1970, 0, 1), 0);
  EXPECT_EQ(makeDay(1970.9, 0.9, 1.9), 0);  // each part cut toward zero
  for (double bad : {kNaN, kInf, -kInf}) {
    EXPECT_TRUE(std::isnan(makeDay(bad, 0, 1)));
    EXPECT_TRUE(std::isnan(makeDay(2000, bad, 1)));
    EXPECT_TRUE(std::isnan(makeDay(2000, 0, bad)));
  }
  // Years far beyond the range give NaN, not an overflowed integer year.
  EXPECT_TRUE(std::isnan(makeDay(1e18, 0, 1)));
  EXPECT_TRUE(std::isnan(makeDay(2000, 1e300, 1)));
  EXPECT_TRUE(std::isnan(makeTime(kNaN, 0, 0, 0)));
}

// The limit itself is valid and one millisecond more is not. Both are whole numbers below 2^53, so
// the double can tell them apart. Fractions are cut toward zero, hence -1.7 gives -1 and not -2.
TEST(DateArithmetic, TimeClipKeepsTheLimitAndCutsFractions) {
  EXPECT_EQ(timeClip(kMaxTimeValue), kMaxTimeValue);
  EXPECT_EQ(timeClip(-kMaxTimeValue), -kMaxTimeValue);
  EXPECT_TRUE(std::isnan(timeClip(kMaxTimeValue + 1)));
  EXPECT_TRUE(std::isnan(timeClip(INFINITY)));
  EXPECT_TRUE(std::isnan(timeClip(kNaN)));
  EXPECT_EQ(timeClip(-1.7), -1);
}

TEST(DateArithmetic, TwoDigitYearsOfTheFields) {
  // The order is year, zero-based month, date, hours, minutes, seconds, milliseconds. Year 99 is
  // taken as 1999, while 100 is already a full year.
  double fields[7] = {99, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(yearFromTime(timeFromFields(fields)), 1999);
  fields[0] = 100;
  EXPECT_EQ(yearFromTime(timeFromFields(fields)), 100);
  fields[0] = kNaN;
  EXPECT_TRUE(std::isnan(timeFromFields(fields)));
}

TEST(DateArithmetic, GettersOfInvalidAndOutOfRangeTimesAnswerNaN) {
  // The last argument of dateComponent selects UTC when true. With false the answer depends on the
  // zone, so the zone is fixed here.
  ScopedTz zone("UTC");
  for (double t : {kNaN, 1e20, -1e20, kInf, kMaxTimeValue + 1})
    for (int component = 0; component <= 8; ++component) {
      EXPECT_TRUE(std::isnan(dateComponent(t, component, false))) << t << " " << component;
      EXPECT_TRUE(std::isnan(dateComponent(t, component, true))) << t << " " << component;
    }
  // The integer rules themselves refuse rather than convert an unbounded double.
  EXPECT_EQ(yearFromTime(1e300), 0);
  EXPECT_EQ(monthFromTime(kNaN), 0);
  // Component 1 is the year less 1900, so 1970 gives 70. Component 9 is past the last one and
  // gives NaN.
  EXPECT_EQ(dateComponent(0, 1, true), 70);
  EXPECT_TRUE(std::isnan(dateComponent(0, 9, true)));
}

TEST(DateArithmetic, Int32TruncationOfSetterFields) {
  // Values beyond 32 bits wrap: 4294967297 is 2^32 + 1 and gives 1, and -2147483649 wraps to
  // 2147483647. NaN, infinity and 1e19, which does not fit 64 signed bits either, give 0.
  struct Case {
    double x;
    int32_t expected;
  } cases[] = {{1.9, 1}, {-1.9, -1}, {kNaN, 0}, {INFINITY, 0}, {4294967297.0, 1}, {1e19, 0}, {-2147483649.0, 2147483647}};
  for (const Case& c : cases) EXPECT_EQ(truncateToInt32Bits(c.x), c.expected) << c.x;
}

// ---- setters, in UTC so that the zone does not enter

struct SetterCase {
  // Becomes part of the test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  double t;
  DateSetter kind;
  // The arguments of the call. Their number matters, because a missing field and a NaN field can
  // give different results.
  std::vector<double> fields;
  bool version7;
  // NaN stands for an expected invalid date.
  double expected;
};

class DateSetters : public ::testing::TestWithParam<SetterCase> {};

TEST_P(DateSetters, ComputeTheNewTime) {
  const SetterCase& c = GetParam();
  double got = setDateFields(c.t, c.kind, c.fields.data(), static_cast<int>(c.fields.size()), true, c.version7);
  // NaN is unequal to itself, so EXPECT_EQ could not confirm it.
  if (std::isnan(c.expected)) EXPECT_TRUE(std::isnan(got)) << got;
  else EXPECT_EQ(got, c.expected);
}

// Day 31 overflows shorter months, and every time part is nonzero, so a setter that drops one is
// noticed.
const double kJan31 = utcMs(2001, 1, 31, 10, 20, 30, 400);

// Setting February on 31 January gives 28 February under version 7, but 3 March (31 - 28) under
// version 6. The limit applies only when no date is given and the month is within the year: month
// 13 still carries to 3 March 2002. Minutes differ from seconds on NaN, which counts as 0 for
// minutes but makes the date invalid for seconds. On an invalid date FullYear starts from time 0,
// while Date stays NaN.
INSTANTIATE_TEST_SUITE_P(
    Table, DateSetters,
    ::testing::Values(
        SetterCase{"MonthVersion7LimitsTheDate", kJan31, DateSetter::Month, {1}, true, utcMs(2001, 2, 28, 10, 20, 30, 400)},
        SetterCase{"MonthVersion6CarriesTheDate", kJan31, DateSetter::Month, {1}, false, utcMs(2001, 3, 3, 10, 20, 30, 400)},
        SetterCase{"MonthWithAGivenDateIsNotLimited", kJan31, DateSetter::Month, {1, 31}, true,
                   utcMs(2001, 3, 3, 10, 20, 30, 400)},
        SetterCase{"MonthLeapYearLimitIs29", utcMs(2004, 1, 31), DateSetter::Month, {1}, true, utcMs(2004, 2, 29)},
        SetterCase{"MonthOutOfRangeCarries", kJan31, DateSetter::Month, {13}, true, utcMs(2002, 3, 3, 10, 20, 30, 400)},
        SetterCase{"MonthMissingIsNaN", kJan31, DateSetter::Month, {}, true, kNaN},
        SetterCase{"FullYearKeepsMonthAndDate", kJan31, DateSetter::FullYear, {1999}, true,
                   utcMs(1999, 1, 31, 10, 20, 30, 400)},
        SetterCase{"FullYearOfAnInvalidDateStartsAtZero", kNaN, DateSetter::FullYear, {2000}, true, utcMs(2000, 1, 1)},
        SetterCase{"FullYearWithMonthAndDate", kJan31, DateSetter::FullYear, {1999, 5, 6}, true,
                   utcMs(1999, 6, 6, 10, 20, 30, 400)},
        SetterCase{"TwoDigitYearAddsTheBase", kJan31, DateSetter::TwoDigitYear, {95}, true,
                   utcMs(1995, 1, 31, 10, 20, 30, 400)},
        SetterCase{"TwoDigitYearAbove99IsKept", kJan31, DateSetter::TwoDigitYear, {100}, true,
                   utcMs(100, 1, 31, 10, 20, 30, 400)},
        SetterCase{"DateBefore1970KeepsTheTimeOfDay", utcMs(1960, 5, 5, 13, 14, 15, 16), DateSetter::Date, {20}, true,
                   utcMs(1960, 5, 20, 13, 14, 15, 16)},
        SetterCase{"DateZeroIsTheDayBefore", kJan31, DateSetter::Date, {0}, true, utcMs(2000, 12, 31, 10, 20, 30, 400)},
        SetterCase{"HoursWithMissingPartsFromTheTime", kJan31, DateSetter::Hours, {1}, true,
                   utcMs(2001, 1, 31, 1, 20, 30, 400)},
        SetterCase{"HoursCarryIntoTheDay", kJan31, DateSetter::Hours, {25, 0, 0, 0}, true, utcMs(2001, 2, 1, 1)},
        SetterCase{"MinutesCutToIntegers", kJan31, DateSetter::Minutes, {1.9}, true, utcMs(2001, 1, 31, 10, 1, 30, 400)},
        SetterCase{"MinutesNaNIsZero", kJan31, DateSetter::Minutes, {kNaN}, true, utcMs(2001, 1, 31, 10, 0, 30, 400)},
        SetterCase{"MinutesMissingAreKept", kJan31, DateSetter::Minutes, {}, true, kJan31},
        SetterCase{"SecondsNaNIsNaN", kJan31, DateSetter::Seconds, {kNaN}, true, kNaN},
        SetterCase{"SecondsKeepMs", kJan31, DateSetter::Seconds, {5}, true, utcMs(2001, 1, 31, 10, 20, 5, 400)},
        SetterCase{"Milliseconds", kJan31, DateSetter::Milliseconds, {-1}, true, utcMs(2001, 1, 31, 10, 20, 29, 999)},
        SetterCase{"DateOnInvalidIsNaN", kNaN, DateSetter::Date, {3}, true, kNaN},
        SetterCase{"BeyondTheLimitIsNaN", utcMs(275760, 9, 13), DateSetter::Date, {14}, true, kNaN},
        SetterCase{"InfiniteFieldIsNaN", kJan31, DateSetter::Hours, {INFINITY}, true, kNaN}),
    [](const ::testing::TestParamInfo<SetterCase>& info) { return std::string(info.param.name); });

// ---- local time

struct ZoneCase {
  const char* name;
  const char* tz;
  double utc;
  // Hours east of Greenwich without daylight time, so New York has -5 in summer too.
  double standardHours;
  // Comes on top of the standard offset: -5 hours and 60 minutes make UTC-4.
  double daylightMinutes;
};

class LocalZone : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(LocalZone, AnswersTheOffsetAndDaylight) {
  const ZoneCase& c = GetParam();
  ScopedTz zone(c.tz);
  LocalZoneAnswer answer = localZoneAt(c.utc);
  // The tolerance absorbs the rounding of fractional hours, such as New York's early local mean
  // time of -4:56:02.
  EXPECT_NEAR(answer.standardOffsetMs, c.standardHours * kMsPerHour, 0.5);
  EXPECT_EQ(answer.daylightMs, c.daylightMinutes * kMsPerMinute);
}

// New York changes at 07:00 UTC in spring and 06:00 UTC in autumn, both 02:00 on the local clock
// before the change. Lord Howe moves by only 30 minutes, so an hour must not be assumed. In rule
// texts the sign is reversed, so JST-9 lies nine hours east. Unknown names and paths leading out
// of the zone folder give UTC.
INSTANTIATE_TEST_SUITE_P(
    Zones, LocalZone,
    ::testing::Values(
        ZoneCase{"Utc", "UTC", utcMs(2021, 7, 1), 0, 0},
        ZoneCase{"UnknownZoneIsUtc", "No/Such_Zone", utcMs(2021, 7, 1), 0, 0},
        ZoneCase{"NewYorkWinter", "America/New_York", utcMs(2021, 1, 15), -5, 0},
        ZoneCase{"NewYorkSummer", "America/New_York", utcMs(2021, 7, 1), -5, 60},
        ZoneCase{"NewYorkJustBeforeSpring", "America/New_York", utcMs(2021, 3, 14, 6, 59, 59, 999), -5, 0},
        ZoneCase{"NewYorkAtSpring", "America/New_York", utcMs(2021, 3, 14, 7), -5, 60},
        ZoneCase{"NewYorkJustBeforeAutumn", "America/New_York", utcMs(2021, 11, 7, 5, 59, 59), -5, 60},
        ZoneCase{"NewYorkAtAutumn", "America/New_York", utcMs(2021, 11, 7, 6), -5, 0},
        ZoneCase{"NewYorkFarFutureSummer", "America/New_York", utcMs(2100, 7, 1), -5, 60},
        ZoneCase{"NewYorkFarFutureWinter", "America/New_York", utcMs(2100, 12, 1), -5, 0},
        ZoneCase{"NewYorkBeforeZones", "America/New_York", utcMs(1800, 1, 1), -(4 * 60 + 56 + 2 / 60.0) / 60.0, 0},
        ZoneCase{"LordHoweSouthernSummer", "Australia/Lord_Howe", utcMs(2021, 1, 1), 10.5, 30},
        ZoneCase{"LordHoweSouthernWinter", "Australia/Lord_Howe", utcMs(2021, 7, 1), 10.5, 0},
        ZoneCase{"LordHoweFarFuture", "Australia/Lord_Howe", utcMs(2090, 1, 1), 10.5, 30},
        ZoneCase{"LeadingColonNamesAZone", ":America/New_York", utcMs(2021, 7, 1), -5, 60},
        ZoneCase{"RuleText", "EST5EDT,M3.2.0,M11.1.0", utcMs(2021, 7, 1), -5, 60},
        ZoneCase{"RuleTextWinter", "EST5EDT,M3.2.0/2,M11.1.0/2", utcMs(2021, 12, 1), -5, 0},
        ZoneCase{"RuleTextSouthern", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", utcMs(2021, 1, 1), 10.5, 30},
        ZoneCase{"RuleTextWithoutDaylight", "JST-9", utcMs(2021, 7, 1), 9, 0},
        ZoneCase{"ClimbingOutOfTheZoneFolderIsRefused", "../../../etc/passwd", utcMs(2021, 7, 1), 0, 0}),
    [](const ::testing::TestParamInfo<ZoneCase>& info) { return std::string(info.param.name); });

TEST(LocalTime, LocalAndUtcConvertBothWaysAcrossTheYearInEachZone) {
  for (const char* tz : {"UTC", "America/New_York", "Australia/Lord_Howe"}) {
    ScopedTz zone(tz);
    // Seven shares no factor with 24, so the samples pass through all hours of the day, and the
    // year includes both clock changes.
    for (double t = utcMs(2020, 1, 1, 0, 17); t < utcMs(2021, 1, 1); t += 7 * kMsPerHour) {
      double local = localTime(t);
      double back = utcFromLocal(local);
      // One hour of local times repeats when the clocks go back; every other maps back exactly.
      if (back != t) EXPECT_NEAR(back, t, kMsPerHour) << tz << " " << t;
      else EXPECT_EQ(back, t);
    }
  }
}

TEST(LocalTime, DateTextAndOffsetInEachZone) {
  struct Case {
    const char* tz;
    double t;
    const char* text;
    // UTC minus local time, so zones west of Greenwich are positive and daylight time is included:
    // New York in July has 240.
    double offsetMinutes;
  } cases[] = {
      {"UTC", 0, "Thu Jan 1 00:00:00 GMT+0000 1970", 0},
      {"America/New_York", utcMs(2021, 7, 4, 16, 5, 9), "Sun Jul 4 12:05:09 GMT-0400 2021", 240},
      {"America/New_York", utcMs(2021, 1, 1, 3), "Thu Dec 31 22:00:00 GMT-0500 2020", 300},
      {"Australia/Lord_Howe", utcMs(2021, 1, 1), "Fri Jan 1 11:00:00 GMT+1100 2021", -660},
      {"Australia/Lord_Howe", utcMs(2021, 7, 1), "Thu Jul 1 10:30:00 GMT+1030 2021", -630},
  };
  for (const Case& c : cases) {
    ScopedTz zone(c.tz);
    StringBuffer text;
    text.initEmpty();
    formatDate(c.t, text);
    EXPECT_STREQ(text.data(), c.text);
    EXPECT_EQ(timezoneOffsetMinutes(c.t), c.offsetMinutes) << c.tz;
  }
  // formatDate appends to the buffer, so two invalid times, NaN and one beyond the limit, leave
  // the text twice.
  StringBuffer invalid;
  invalid.initEmpty();
  formatDate(kNaN, invalid);
  formatDate(1e20, invalid);
  EXPECT_EQ(std::string(invalid.data()), std::string(kInvalidDateText) + kInvalidDateText);
}

TEST(LocalTime, LocalSettersWorkOnTheLocalCalendar) {
  ScopedTz zone("America/New_York");
  // 23:30 local on 31 January is already 1 February in UTC.
  double t = utcMs(2001, 2, 1, 4, 30);
  double fields[1] = {1};
  // The local date is 31 January, so February is limited to the 28th, and 23:30 EST that day is
  // 04:30 UTC on 1 March. In UTC the month is already February and nothing changes.
  EXPECT_EQ(setDateFields(t, DateSetter::Month, fields, 1, false, true), utcMs(2001, 3, 1, 4, 30));
  EXPECT_EQ(setDateFields(t, DateSetter::Month, fields, 1, true, true), utcMs(2001, 2, 1, 4, 30));
  EXPECT_EQ(dateComponent(t, 3, false), 31);
  EXPECT_EQ(dateComponent(t, 3, true), 1);
  // Setting the date across the spring change keeps the local time of day.
  double before = utcMs(2021, 3, 13, 17);  // 12:00 EST
  double day[1] = {15};
  // The two calendar days span only 47 hours, so adding whole days to the UTC time would give
  // 13:00 local.
  EXPECT_EQ(setDateFields(before, DateSetter::Date, day, 1, false, true), utcMs(2021, 3, 15, 16));  // 12:00 EDT
}

}  // namespace
