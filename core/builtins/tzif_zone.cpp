/*
 * Works out local offsets from UTC at a given moment, using a binary zone table or a short rule
 * text. localZoneAt compares the TZ variable with a cached zone and, when it differs, has
 * loadZoneForTz refill that zone, trying a file first and a rule text second. Both parsers start
 * from an empty UTC zone, so a failed load leaves offset 0. A loaded zone holds transitions with
 * one type each, an optional rule, or both; at() searches the transitions and hands later times to
 * the rule. Offsets stay in seconds until localZoneAt turns them into milliseconds.
 */
#include "core/builtins/tzif_zone.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/builtins/date_math.h"
#include "core/builtins/local_zone.h"

namespace {

constexpr char kZoneFolder[] = "/usr/share/zoneinfo/";
constexpr char kLocalZoneFile[] = "/etc/localtime";
// POSIX's rule when a daylight name comes without dates.
constexpr char kDefaultDaylightRule[] = ",M3.2.0,M11.1.0";
constexpr size_t kMaxZoneFileBytes = 1 << 20;

// A big-endian cursor over the file's bytes. The reads don't check the end themselves, so has()
// must have covered their bytes first. It keeps a reference, so the bytes must outlive it.
class Reader {
 public:
  Reader(const std::vector<uint8_t>& bytes, size_t at) : bytes_(bytes), at_(at) {}
  // Compares by subtraction, because at_ + n could wrap for a huge n.
  bool has(size_t n) const { return at_ <= bytes_.size() && bytes_.size() - at_ >= n; }
  uint32_t u32() {
    const uint8_t* p = &bytes_[at_];
    at_ += 4;
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  }
  int64_t i64() {
    // The high half is read in its own statement; within one expression the two u32() calls could
    // run in either order.
    uint64_t high = u32();
    return static_cast<int64_t>(high << 32 | u32());
  }
  uint8_t u8() { return bytes_[at_++]; }
  void skip(size_t n) { at_ += n; }
  size_t position() const { return at_; }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t at_;
};

// The counts stand in the order the header stores them, which is not the order of the data they
// describe: the block begins with the transition times.
struct Header {
  char version;
  uint32_t utCount, standardCount, leapCount, timeCount, typeCount, charCount;
};

bool readHeader(Reader& in, Header& h) {
  // 44 bytes: 4 of magic, 1 of version, 15 reserved and six 4-byte counts.
  if (!in.has(44)) return false;
  uint32_t magic = in.u32();
  if (magic != 0x545A6966) return false;  // "TZif"
  h.version = static_cast<char>(in.u8());
  in.skip(15);
  h.utCount = in.u32();
  h.standardCount = in.u32();
  h.leapCount = in.u32();
  h.timeCount = in.u32();
  h.typeCount = in.u32();
  h.charCount = in.u32();
  // A transition names its type in one byte, hence at most 256 types. The other limits keep
  // blockLength and the later resizes small whatever the file claims.
  return h.typeCount > 0 && h.typeCount <= 256 && h.timeCount <= 100000 && h.charCount <= 65536 &&
         h.leapCount <= 100000 && h.utCount <= 256 && h.standardCount <= 256;
}

// Bytes of data after a header. With 8-byte times, 2 transitions, 2 types, 8 name bytes and
// nothing else this is 16 + 2 + 12 + 8 = 38.
size_t blockLength(const Header& h, int timeBytes) {
  return size_t{h.timeCount} * timeBytes + h.timeCount + size_t{h.typeCount} * 6 + h.charCount +
         size_t{h.leapCount} * (timeBytes + 4) + h.standardCount + h.utCount;
}

// ---- POSIX rule texts

class RuleText {
 public:
  // A cursor over zero-terminated text that it does not copy. A method that fails may leave the
  // cursor partway, so callers give up at the first false.
  explicit RuleText(const char* p) : p_(p) {}
  bool name() {
    // A quoted name such as <-03> may hold digits and signs. The distance to '>' counts the '<',
    // so 4 means at least three characters inside.
    if (*p_ == '<') {
      const char* close = std::strchr(p_, '>');
      if (!close || close - p_ < 4) return false;
      p_ = close + 1;
      return true;
    }
    const char* start = p_;
    while ((*p_ >= 'A' && *p_ <= 'Z') || (*p_ >= 'a' && *p_ <= 'z')) ++p_;
    return p_ - start >= 3;
  }
  // [+-]hh[:mm[:ss]] in seconds; hours up to 167 for rule times.
  bool seconds(int32_t& out, int maxHours) {
    bool negative = false;
    if (*p_ == '+' || *p_ == '-') negative = *p_++ == '-';
    int parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
      if (i > 0) {
        if (*p_ != ':') break;
        ++p_;
      }
      if (!digit()) return false;
      int value = 0;
      // At most three digits a part, enough for 167 hours and too few to overflow.
      for (int n = 0; n < 3 && digit(); ++n) value = value * 10 + (*p_++ - '0');
      parts[i] = value;
    }
    if (parts[0] > maxHours || parts[1] > 59 || parts[2] > 59) return false;
    int32_t s = parts[0] * 3600 + parts[1] * 60 + parts[2];
    out = negative ? -s : s;
    return true;
  }
  bool number(int& out, int low, int high) {
    if (!digit()) return false;
    int value = 0;
    for (int n = 0; n < 4 && digit(); ++n) value = value * 10 + (*p_++ - '0');
    out = value;
    return value >= low && value <= high;
  }
  bool ruleDay(ZoneRuleDay& day) {
    if (*p_ == 'M') {
      ++p_;
      day.kind = ZoneRuleDay::MonthWeekDay;
      if (!number(day.month, 1, 12) || !take('.') || !number(day.week, 1, 5) || !take('.') ||
          !number(day.weekDay, 0, 6))
        return false;
    } else if (*p_ == 'J') {
      ++p_;
      day.kind = ZoneRuleDay::JulianNoLeap;
      if (!number(day.day, 1, 365)) return false;
    } else {
      day.kind = ZoneRuleDay::ZeroBasedDay;
      if (!number(day.day, 0, 365)) return false;
    }
    // Without a "/time" part the change happens at 02:00.
    day.timeSeconds = 7200;
    if (take('/')) return seconds(day.timeSeconds, 167);
    return true;
  }
  bool take(char c) {
    if (*p_ != c) return false;
    ++p_;
    return true;
  }
  bool atEnd() const { return *p_ == 0 || *p_ == '\n'; }
  char peek() const { return *p_; }

 private:
  bool digit() const { return *p_ >= '0' && *p_ <= '9'; }
  const char* p_;
};

// Offsets in the text count west of UTC as positive, the reverse of the fields, so "EST5EDT" gives
// 5 * 3600 = 18000 west and a standardOffset of -18000. On failure rule may be half filled; the
// callers must not use it then.
bool parsePosixRule(const char* text, PosixZoneRule& rule) {
  RuleText in(text);
  int32_t west = 0;
  if (!in.name() || !in.seconds(west, 24)) return false;
  rule = PosixZoneRule();
  rule.standardOffset = -west;
  if (in.atEnd()) return true;
  if (!in.name()) return false;
  rule.hasDaylight = true;
  // Daylight time is one hour ahead unless the text gives its own offset: -18000 becomes -14400
  // for "EST5EDT".
  rule.daylightOffset = rule.standardOffset + 3600;
  if (!in.atEnd() && in.peek() != ',') {
    int32_t daylightWest = 0;
    if (!in.seconds(daylightWest, 24)) return false;
    rule.daylightOffset = -daylightWest;
  }
  if (in.atEnd()) {
    RuleText defaults(kDefaultDaylightRule);
    return defaults.take(',') && defaults.ruleDay(rule.start) && defaults.take(',') && defaults.ruleDay(rule.end);
  }
  return in.take(',') && in.ruleDay(rule.start) && in.take(',') && in.ruleDay(rule.end) && in.atEnd();
}

// Seconds from the start of the year to 00:00 of the rule's day.
double ruleDaySeconds(const ZoneRuleDay& day, int year) {
  int leap = isLeapYear(year);
  switch (day.kind) {
    case ZoneRuleDay::JulianNoLeap: {
      // J60 is 1 March in any year: zero-based day 59 in a common year, moved to 60 in a leap
      // year.
      int d = day.day - 1;
      if (leap && d >= 59) ++d;  // Julian days never count 29 February
      return d * 86400.0;
    }
    case ZoneRuleDay::ZeroBasedDay:
      return day.day * 86400.0;
    case ZoneRuleDay::MonthWeekDay:
    default: {
      // M3.2.0 in 2024: March starts at day 60 on a Friday (5), so the first Sunday is 0 - 5 + 7 =
      // 2 days in, the second 9 days in, which is 10 March.
      int firstOfMonth = kCumulativeDays[leap][day.month - 1];
      double firstMs = (dayFromYear(year) + firstOfMonth) * kMsPerDay;
      int first = weekDay(firstMs);
      int d = day.weekDay - first;
      if (d < 0) d += 7;
      d += (day.week - 1) * 7;
      // Week 5 means the last such weekday, so a day past the month's end steps back a week: 34 in
      // a 31-day month becomes 27.
      int length = daysInMonth(leap, day.month - 1);
      while (d >= length) d -= 7;
      return (firstOfMonth + d) * 86400.0;
    }
  }
}

}  // namespace

// With no transitions, types or rule, at() answers zero offsets; both parsers begin here to drop
// the zone held before.
void TzifZone::setUtc() {
  transitions_.clear();
  typeOfTransition_.clear();
  types_.clear();
  rule_ = PosixZoneRule();
  hasRule_ = false;
}

// Reads the table, then rebuilds types_ so that entry i belongs to transition i, with one extra
// entry at the back for times before the first transition. at() depends on this layout.
bool TzifZone::parseFile(const std::vector<uint8_t>& bytes) {
  setUtc();
  Reader in(bytes, 0);
  Header h;
  if (!readHeader(in, h)) return false;
  int timeBytes = 4;
  if (h.version >= '2') {
    // Skip the 32-bit block; the 64-bit one follows with its own header.
    size_t skip = blockLength(h, 4);
    if (!in.has(skip)) return false;
    in.skip(skip);
    if (!readHeader(in, h)) return false;
    timeBytes = 8;
  }
  // This one check covers the unchecked reads down to the footer.
  if (!in.has(blockLength(h, timeBytes))) return false;
  transitions_.resize(h.timeCount);
  typeOfTransition_.resize(h.timeCount);
  // 32-bit times are widened with their sign, so moments before 1970 stay negative.
  for (auto& t : transitions_) t = timeBytes == 8 ? in.i64() : static_cast<int32_t>(in.u32());
  for (auto& type : typeOfTransition_) {
    type = in.u8();
    if (type >= h.typeCount) {
      setUtc();
      return false;
    }
  }
  types_.resize(h.typeCount);
  for (auto& type : types_) {
    type.offset = static_cast<int32_t>(in.u32());
    type.daylight = in.u8() != 0;
    in.u8();  // designation index
    type.standardOffset = type.offset;
  }
  in.skip(h.charCount + size_t{h.leapCount} * (timeBytes + 4) + h.standardCount + h.utCount);
  // A daylight type's standard offset: that of the nearest standard type in time.
  std::vector<int32_t> standardAt(transitions_.size(), 0);
  for (size_t i = 0; i < transitions_.size(); ++i) {
    const LocalType& type = types_[typeOfTransition_[i]];
    if (!type.daylight) continue;
    // The fallback when no transition leads to a standard type: one hour below the daylight
    // offset.
    int32_t standard = type.offset - 3600;
    bool found = false;
    // Earlier transitions are searched first, nearest first; later ones count only if no earlier
    // one is standard.
    for (size_t j = i; j-- > 0 && !found;)
      if (!types_[typeOfTransition_[j]].daylight) standard = types_[typeOfTransition_[j]].offset, found = true;
    for (size_t j = i + 1; j < transitions_.size() && !found; ++j)
      if (!types_[typeOfTransition_[j]].daylight) standard = types_[typeOfTransition_[j]].offset, found = true;
    standardAt[i] = standard;
  }
  // Each transition keeps its own type; the standard offsets differ per transition, so the
  // types are made per transition where a daylight type is used.
  std::vector<LocalType> perTransition;
  for (size_t i = 0; i < transitions_.size(); ++i) {
    LocalType type = types_[typeOfTransition_[i]];
    if (type.daylight) type.standardOffset = standardAt[i];
    perTransition.push_back(type);
  }
  // Copied before types_ is replaced below. Type 0 applies before the first transition and has no
  // neighbours to search, so a daylight one takes the one-hour rule.
  LocalType first = types_[0];
  if (first.daylight) first.standardOffset = first.offset - 3600;
  types_ = std::move(perTransition);
  types_.push_back(first);
  typeOfTransition_.clear();
  // The footer: a rule text between two line feeds, for times past the last transition.
  if (h.version >= '2' && in.has(1) && in.u8() == '\n') {
    // A missing, empty or unreadable footer still leaves a usable zone: hasRule_ stays false and
    // the last transition's type holds from then on.
    std::string footer;
    while (in.has(1)) {
      char c = static_cast<char>(in.u8());
      if (c == '\n') break;
      footer += c;
    }
    if (!footer.empty()) hasRule_ = parsePosixRule(footer.c_str(), rule_);
  }
  return true;
}

bool TzifZone::parseRule(const char* text) {
  setUtc();
  // A failed parse can leave offsets behind, so rule_ is reset too.
  if (!text || !parsePosixRule(text, rule_)) {
    rule_ = PosixZoneRule();
    return false;
  }
  hasRule_ = true;
  return true;
}

// For "EST5EDT,M3.2.0,M11.1.0" in 2024, daylight time starts on 10 March at 02:00 + 5 h = 07:00
// UTC and ends on 3 November at 02:00 + 4 h = 06:00 UTC.
ZoneAnswerSeconds TzifZone::fromRule(double utcSeconds) const {
  ZoneAnswerSeconds answer{rule_.standardOffset, 0};
  if (!rule_.hasDaylight) return answer;
  double localStandard = utcSeconds + rule_.standardOffset;
  int year = yearFromTime(localStandard * 1000);
  double yearStart = dayFromYear(year) * 86400.0;
  // Start is given in standard time, end in daylight time; both turned into UTC.
  double start = yearStart + ruleDaySeconds(rule_.start, year) + rule_.start.timeSeconds - rule_.standardOffset;
  double end = yearStart + ruleDaySeconds(rule_.end, year) + rule_.end.timeSeconds - rule_.daylightOffset;
  // When the start falls later in the year than the end, as in the southern hemisphere, daylight
  // time runs across New Year and the test becomes an "or". The start instant is included, the end
  // instant is not.
  bool daylight = start < end ? (utcSeconds >= start && utcSeconds < end) : (utcSeconds < end || utcSeconds >= start);
  if (daylight) answer.daylight = rule_.daylightOffset - rule_.standardOffset;
  return answer;
}

// A time at or past the last transition goes to the rule if there is one; without a rule the
// search below settles on the last transition.
ZoneAnswerSeconds TzifZone::at(double utcSeconds) const {
  if (!std::isfinite(utcSeconds)) return {0, 0};
  if (transitions_.empty() || utcSeconds >= static_cast<double>(transitions_.back())) {
    if (hasRule_) return fromRule(utcSeconds);
    if (transitions_.empty()) return {types_.empty() ? 0 : types_.back().offset, 0};
  }
  const LocalType* type = &types_.back();  // before the first transition
  if (!transitions_.empty() && utcSeconds >= static_cast<double>(transitions_[0])) {
    // Keeps transitions_[low] <= utcSeconds throughout, and ends at the last transition not after
    // the time. This needs ascending times, as the TZif format stores them.
    size_t low = 0, high = transitions_.size();
    while (high - low > 1) {
      size_t mid = (low + high) / 2;
      if (static_cast<double>(transitions_[mid]) <= utcSeconds) low = mid;
      else high = mid;
    }
    type = &types_[low];
  }
  if (!type->daylight) return {type->offset, 0};
  return {type->standardOffset, type->offset - type->standardOffset};
}

// A rule text also gets a path in the zone folder here; it is loadZoneForTz that falls back to
// reading it as a rule when no such file loads.
std::string zoneFilePathForTz(const char* tz) {
  if (!tz) return kLocalZoneFile;
  if (*tz == ':') ++tz;
  if (!*tz) return std::string(kZoneFolder) + "UTC";
  if (*tz == '/') return tz;
  // Zone names never climb out of the zone folder.
  if (std::strstr(tz, "..")) return std::string();
  return std::string(kZoneFolder) + tz;
}

// The file is tried first, so a value that is both a zone name and a valid rule, such as
// "EST5EDT", uses the file where one exists.
void loadZoneForTz(const char* tz, TzifZone& zone) {
  zone.setUtc();
  std::string path = zoneFilePathForTz(tz);
  if (!path.empty()) {
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      std::vector<uint8_t> bytes;
      uint8_t chunk[4096];
      size_t n;
      while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && bytes.size() < kMaxZoneFileBytes)
        bytes.insert(bytes.end(), chunk, chunk + n);
      std::fclose(f);
      if (zone.parseFile(bytes)) return;
    }
  }
  // A leading ':' marks a file name, so such a value is not tried as a rule.
  if (tz && *tz != ':') zone.parseRule(tz);
}

// ---- the host call

namespace {

// hadTz is kept beside tz because an unset and an empty TZ both store "", yet the first means the
// local zone file and the second UTC.
struct ZoneCache {
  bool loaded = false;
  bool hadTz = false;
  std::string tz;
  TzifZone zone;
};

ZoneCache& zoneCache() {
  static ZoneCache cache;
  return cache;
}

}  // namespace

LocalZoneAnswer localZoneAt(double utcMs) {
  ZoneCache& cache = zoneCache();
  const char* tz = std::getenv("TZ");
  if (!cache.loaded || cache.hadTz != (tz != nullptr) || (tz && cache.tz != tz)) {
    loadZoneForTz(tz, cache.zone);
    cache.loaded = true;
    cache.hadTz = tz != nullptr;
    cache.tz = tz ? tz : "";
  }
  // floor, not truncation: -1 ms belongs to second -1, and cutting toward zero would move it to
  // second 0, possibly across a transition.
  ZoneAnswerSeconds answer = cache.zone.at(std::floor(utcMs / 1000));
  return {answer.standardOffset * 1000.0, answer.daylight * 1000.0};
}

double currentTimeMs() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}
