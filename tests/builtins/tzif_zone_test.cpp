// Zone files: the rule text of a file's footer agrees with the file's own transitions, and
// cut or damaged files never crash the reader or index outside its tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "core/builtins/tzif_zone.h"
#include "tests/builtins/zone_fixture.h"

namespace {

// c is an int because a char could not tell the byte 0xFF from EOF. A file that can't be opened
// gives an empty list, which the tests take as a reason to skip.
std::vector<uint8_t> readFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  return bytes;
}

class ZoneFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(ZoneFiles, TheFooterRuleAgreesWithTheTransitionsOfTheFile) {
  std::vector<uint8_t> bytes = readFile(zoneFilePathForTz(GetParam()));
  if (bytes.empty()) GTEST_SKIP() << "no zone file for " << GetParam();
  TzifZone file;
  ASSERT_TRUE(file.parseFile(bytes));
  ASSERT_TRUE(file.hasRule());
  ASSERT_GT(file.transitionCount(), 0u);
  TzifZone rule;
  // The same footer read on its own answers past the file's last transition only; before it,
  // within years the file lists (fat files run to 2037), the two must agree.
  std::string all(bytes.begin(), bytes.end());
  // The file ends in a newline, so the footer lies between the last newline and the one before it.
  // The search starts at end - 1 to avoid finding the last one again.
  size_t end = all.size() - 1;
  size_t start = all.rfind('\n', end - 1) + 1;
  std::string footer = all.substr(start, end - start);
  ASSERT_TRUE(rule.parseRule(footer.c_str())) << footer;
  // The times are in seconds. The odd 17 seconds shift each sample against the hour, so the
  // samples do not keep hitting the same times of day.
  for (double t = utcMs(2025, 1, 1) / 1000; t < utcMs(2036, 12, 31) / 1000; t += 3 * 3600 + 17) {
    ZoneAnswerSeconds a = file.at(t), b = rule.at(t);
    ASSERT_EQ(a.standardOffset, b.standardOffset) << GetParam() << " " << t;
    ASSERT_EQ(a.daylight, b.daylight) << GetParam() << " " << t;
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, ZoneFiles,
                         ::testing::Values("America/New_York", "Australia/Lord_Howe", "Europe/Berlin",
                                           "America/Sao_Paulo", "Pacific/Auckland"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           // A slash is not allowed in a test name: America/New_York becomes
                           // AmericaxNewxYork.
                           for (const char* p = info.param; *p; ++p) name += (*p == '/' || *p == '_') ? 'x' : *p;
                           return name;
                         });

TEST(ZoneFileReader, CutAndDamagedFilesAreRefusedOrReadWithinBounds) {
  std::vector<uint8_t> bytes = readFile(zoneFilePathForTz("America/New_York"));
  if (bytes.empty()) GTEST_SKIP() << "no zone file";
  TzifZone zone;
  int refused = 0;
  // Tries each shorter length, from 0 up. One zone object is reused on purpose: after a refused
  // file at() must still give an offset within bounds.
  for (size_t n = 0; n < bytes.size(); ++n) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
    if (!zone.parseFile(cut)) ++refused;
    ZoneAnswerSeconds a = zone.at(1.6e9);
    ASSERT_LE(std::abs(a.standardOffset), 26 * 3600);
  }
  EXPECT_GT(refused, 0);
  // The fixed seed repeats the same damage on each run, so a failure can be reproduced.
  std::mt19937 random(3);
  for (int k = 0; k < 3000; ++k) {
    std::vector<uint8_t> damaged = bytes;
    // The mask is 1 to 255 and never 0, so each flip really changes its byte.
    for (int flips = 0; flips < 4; ++flips) damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1 + random() % 255);
    // The result is ignored because a damaged file may still parse. What counts is that lookups at
    // an early, a middle and a late time stay within the tables.
    zone.parseFile(damaged);
    zone.at(-1e10);
    zone.at(1.6e9);
    zone.at(4e9);
  }
}

// The text counts hours west of Greenwich as positive, so EST5 is -5 hours and IST-5:30 is +19800
// seconds. Daylight time without an offset of its own is one hour ahead. A two-letter name, a
// missing offset, month 13 and a lone change date are refused.
TEST(ZoneRuleText, Forms) {
  struct Case {
    const char* text;
    bool ok;
    int32_t standard, daylightOffset;
  } cases[] = {
      {"UTC0", true, 0, 0},
      {"EST5EDT", true, -5 * 3600, -4 * 3600},
      {"<-03>3", true, -3 * 3600, 0},
      {"IST-5:30", true, 5 * 3600 + 1800, 0},
      {"NZST-12NZDT,M9.5.0,M4.1.0/3", true, 12 * 3600, 13 * 3600},
      {"XXX3YYY,J60/2,300/-1", true, -3 * 3600, -2 * 3600},
      {"AB5", false, 0, 0},
      {"EST", false, 0, 0},
      {"EST5EDT,M13.1.0,M11.1.0", false, 0, 0},
      {"EST5EDT,M3.2.0", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    TzifZone zone;
    EXPECT_EQ(zone.parseRule(c.text), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(zone.rule().standardOffset, c.standard) << c.text;
    // Rows without daylight time carry a 0 that means nothing, so it is not compared.
    if (zone.rule().hasDaylight) {
      EXPECT_EQ(zone.rule().daylightOffset, c.daylightOffset) << c.text;
    }
  }
}

}  // namespace
