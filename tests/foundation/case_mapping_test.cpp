#include "core/foundation/case_mapping.h"

#include <gtest/gtest.h>

#include <string>

#include "core/foundation/case_tables.h"

#if __has_include(<unicode/uchar.h>)
#include <unicode/uchar.h>
#include <unicode/uversion.h>
#define HAVE_ICU 1
#endif

namespace {

TEST(CaseMapping, LookupEdgeCases) {
  EXPECT_EQ(lowerCaseUtf16Char(u'A'), u'a');
  EXPECT_EQ(upperCaseUtf16Char(u'z'), u'Z');
  EXPECT_EQ(lowerCaseUtf16Char(u'1'), u'1');  // not a key: unchanged
  EXPECT_EQ(upperCaseUtf16Char(0xE9), 0xC9);
  EXPECT_EQ(lowerCaseUtf16Char(0x0130), u'i');  // the simple mapping, not the full one
  EXPECT_EQ(upperCaseUtf16Char(0x00DF), 0x00DF);  // sharp s has no simple upper case
  EXPECT_EQ(upperCaseUtf16Char(0x00B5), 0x039C);  // micro sign
  EXPECT_EQ(upperCaseUtf16Char(0x0000), 0x0000);
  EXPECT_EQ(upperCaseUtf16Char(0xFFFF), 0xFFFF);
  EXPECT_EQ(lowerCaseUtf16Char(0xD801), 0xD801);  // surrogates are never keys
  // The first and last keys are found by the search.
  EXPECT_EQ(upperCaseUtf16Char(kUnicodeUpperCaseMap.keys[0]), kUnicodeUpperCaseMap.values[0]);
  int last = kUnicodeLowerCaseMapSize - 1;
  EXPECT_EQ(lowerCaseUtf16Char(kUnicodeLowerCaseMap.keys[last]), kUnicodeLowerCaseMap.values[last]);
}

TEST(CaseMapping, TablesAreStrictlySorted) {
  for (const CaseMap* map : {&kUnicodeUpperCaseMap, &kUnicodeLowerCaseMap}) {
    ASSERT_GT(map->count, 0);
    for (int i = 1; i < map->count; ++i) ASSERT_LT(map->keys[i - 1], map->keys[i]) << i;
    for (int i = 0; i < map->count; ++i) ASSERT_NE(map->keys[i], map->values[i]) << i;
  }
  EXPECT_EQ(kUnicodeUpperCaseMap.count, kUnicodeUpperCaseMapSize);
  EXPECT_EQ(kUnicodeLowerCaseMap.count, kUnicodeLowerCaseMapSize);
}

#ifdef HAVE_ICU
// Every code unit against ICU's simple mappings. Characters assigned after the tables'
// Unicode version are left out, so a newer ICU does not fail the test; so are mappings
// leaving the plane, which the tables cannot hold.
TEST(CaseMapping, AllUnitsMatchIcuSimpleMappings) {
  int checked = 0;
  for (unsigned c = 0; c <= 0xFFFF; ++c) {
    UVersionInfo age;
    u_charAge(static_cast<UChar32>(c), age);
    if (age[0] > kCaseTablesUnicodeMajor || (age[0] == kCaseTablesUnicodeMajor && age[1] > kCaseTablesUnicodeMinor)) {
      continue;
    }
    auto unit = static_cast<char16_t>(c);
    UChar32 upper = u_toupper(static_cast<UChar32>(c));
    UChar32 lower = u_tolower(static_cast<UChar32>(c));
    if (upper <= 0xFFFF) {
      ASSERT_EQ(upperCaseUtf16Char(unit), static_cast<char16_t>(upper)) << std::hex << c;
    }
    if (lower <= 0xFFFF) {
      ASSERT_EQ(lowerCaseUtf16Char(unit), static_cast<char16_t>(lower)) << std::hex << c;
    }
    ++checked;
  }
  EXPECT_GT(checked, 60000);
}
#endif

TEST(CaseMapping, InPlaceAndIgnoreCaseCompare) {
  std::u16string text = u"abc\u00E9\u03B1\u0436Z1";
  upperCaseUtf16InPlace(text.data());
  EXPECT_EQ(text, u"ABC\u00C9\u0391\u0416Z1");
  lowerCaseUtf16InPlace(text.data());
  EXPECT_EQ(text, u"abc\u00E9\u03B1\u0436z1");
  std::u16string empty;
  upperCaseUtf16InPlace(empty.data());
  EXPECT_TRUE(empty.empty());

  EXPECT_EQ(compareUtf16IgnoreCase(u"Hello\u00C9", u"hELLO\u00E9", 10), 0);
  EXPECT_LT(compareUtf16IgnoreCase(u"abc", u"ABD", 3), 0);
  EXPECT_EQ(compareUtf16IgnoreCase(u"abc", u"ABD", 2), 0);
  EXPECT_EQ(compareUtf16IgnoreCase(u"a", u"b", 0), 0);
  EXPECT_EQ(compareUtf16IgnoreCase(u"a", u"b", -3), 0);
  EXPECT_LT(compareUtf16IgnoreCase(u"ab", u"abc", 5), 0);
  // The difference is taken after mapping: 'Z' and 'a' compare as 'z' and 'a'.
  EXPECT_EQ(compareUtf16IgnoreCase(u"Z", u"a", 1), u'z' - u'a');
}

}  // namespace
