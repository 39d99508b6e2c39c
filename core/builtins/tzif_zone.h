#pragma once
// Time-zone rules read from the system's zone files (TZif, versions 1 to 4) and from POSIX
// TZ rule texts such as "EST5EDT,M3.2.0,M11.1.0". Plain file reading: no system interface.
#include <cstdint>
#include <string>
#include <vector>

// One recurring rule of a POSIX TZ text: a transition day in a year, and the local time of
// day (seconds, may be negative or beyond 24 hours) at which it happens.
struct ZoneRuleDay {
  enum Kind : uint8_t { MonthWeekDay, JulianNoLeap, ZeroBasedDay } kind = MonthWeekDay;
  int month = 0;    // 1..12
  int week = 0;     // 1..5, 5 = the last
  int weekDay = 0;  // 0 = Sunday
  int day = 0;      // Julian 1..365 or zero-based 0..365
  int32_t timeSeconds = 7200;
};

struct PosixZoneRule {
  int32_t standardOffset = 0;  // seconds east of UTC
  int32_t daylightOffset = 0;
  bool hasDaylight = false;
  ZoneRuleDay start, end;
};

struct ZoneAnswerSeconds {
  int32_t standardOffset;  // seconds east of UTC
  int32_t daylight;        // seconds added in daylight-saving time
};

class TzifZone {
 public:
  // False (and a zone at UTC) for data that is not a zone file or is cut short.
  bool parseFile(const std::vector<uint8_t>& bytes);
  // A POSIX TZ rule text; false when it cannot be read.
  bool parseRule(const char* text);
  void setUtc();

  // The zone at the UTC time (seconds; whole seconds of the ms value are used).
  ZoneAnswerSeconds at(double utcSeconds) const;

  // For tests: the footer rule that holds past the last transition.
  const PosixZoneRule& rule() const { return rule_; }
  bool hasRule() const { return hasRule_; }
  size_t transitionCount() const { return transitions_.size(); }

 private:
  struct LocalType {
    int32_t offset;
    bool daylight;
    int32_t standardOffset;  // the standard offset in force for a daylight type
  };
  std::vector<int64_t> transitions_;
  std::vector<uint8_t> typeOfTransition_;
  std::vector<LocalType> types_;
  PosixZoneRule rule_;
  bool hasRule_ = false;

  ZoneAnswerSeconds fromRule(double utcSeconds) const;
};

// The zone file path for a TZ value: null TZ means the system's local zone; a value with
// a leading ':' or a zone name maps into the zone folder. Empty when TZ is a rule text.
std::string zoneFilePathForTz(const char* tz);

// Loads the zone TZ names: a zone file, else a rule text, else UTC.
void loadZoneForTz(const char* tz, TzifZone& zone);
