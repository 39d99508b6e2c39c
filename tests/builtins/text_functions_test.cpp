// Number parsing, number text, XML escaping, range rules, search, split and case change.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/builtins/text_functions.h"
#include "core/foundation/string_buffer.h"

namespace {

// Without a radix the text decides: 0x means 16, and a leading 0 means 8 if all the digits allow
// it, so "012" is 10 but "019" is 19. The 0x is skipped even when radix 10 is given, so "0x1A"
// then reads 1 and stops at the A. A sign before 0x gives NaN, as does a radix outside 2 to 36.
TEST(IntegerParse, PrefixesRadixesAndSigns) {
  struct Case {
    const char* text;
    bool hasRadix;
    int radix;
    double expected;  // NaN for none
  } cases[] = {
      {"0x1A", false, 0, 26},   {"012", false, 0, 10},     {"019", false, 0, 19},     {"0x1A", true, 10, 1},
      {"-0x10", false, 0, NAN}, {"-0x10", true, 16, NAN},  {"0", false, 0, 0},        {"1", true, 1, NAN},
      {"1", true, 37, NAN},     {"", false, 0, NAN},       {"  ", false, 0, NAN},     {"  -7z", false, 0, -7},
      {"\t\r\n+42abc", false, 0, 42}, {"zz", true, 36, 1295}, {"0x", false, 0, NAN},  {"-012", false, 0, -10},
      {"11", true, 2, 3},       {"12", true, 2, 1},        {"ff", true, 16, 255},     {"FF", true, 16, 255},
      {"4294967297", false, 0, 4294967297.0},  // no 32-bit wrap
  };
  // NaN is not equal even to itself, so those rows need a test of their own.
  for (const auto& c : cases) {
    double got = parseIntegerText(c.text, c.hasRadix, c.radix);
    if (std::isnan(c.expected)) EXPECT_TRUE(std::isnan(got)) << c.text << " radix " << c.radix << " got " << got;
    else EXPECT_EQ(got, c.expected) << c.text << " radix " << c.radix;
  }
}

// Both tests accept a sign but no space. The octal test looks at the whole text, so one trailing
// space or an 8 makes it fail.
TEST(IntegerParse, TheSharedTextTests) {
  EXPECT_TRUE(hasHexPrefix("0x"));
  EXPECT_TRUE(hasHexPrefix("-0X1"));
  EXPECT_FALSE(hasHexPrefix("x0"));
  EXPECT_FALSE(hasHexPrefix(" 0x1"));
  EXPECT_TRUE(isOctalText("0"));
  EXPECT_TRUE(isOctalText("+0777"));
  EXPECT_FALSE(isOctalText("08"));
  EXPECT_FALSE(isOctalText("7"));
  EXPECT_FALSE(isOctalText("0 "));
}

// The longest number at the start is taken and the rest ignored; with no number there the result
// is NaN, not 0.
TEST(FloatParse, TrailingCharactersAreAllowed) {
  EXPECT_EQ(parseFloatText("3.25abc"), 3.25);
  EXPECT_EQ(parseFloatText("  -1e3x"), -1000);
  EXPECT_EQ(parseFloatText(".5"), 0.5);
  EXPECT_TRUE(std::isnan(parseFloatText("abc")));
  EXPECT_TRUE(std::isnan(parseFloatText("")));
}

// Outside radix 10 the value is first cut to a 32-bit integer: 2.5 in radix 2 gives "10", 2^32 + 5
// gives "5" and NaN gives "0". A radix outside 2 to 36 falls back to decimal text.
TEST(NumberText, Radixes) {
  struct Case {
    double x;
    int radix;
    const char* text;
  } cases[] = {{255, 16, "ff"}, {255, 37, "255"}, {255, 10, "255"}, {2.5, 2, "10"}, {-255, 16, "-ff"},
               {2.5, 10, "2.5"}, {NAN, 16, "0"}, {NAN, 10, "NaN"}, {4294967296.0 + 5, 16, "5"}, {35, 36, "z"},
               {1, 1, "1"}};
  for (const auto& c : cases) {
    // The function appends, so each case needs a fresh, empty buffer.
    StringBuffer out;
    out.initEmpty();
    appendNumberInRadix(c.x, c.radix, out);
    EXPECT_STREQ(out.data(), c.text) << c.x << " radix " << c.radix;
  }
}

// The ampersands that the escaping itself writes must not be escaped again, or "&lt;" would turn
// into "&amp;lt;".
TEST(XmlEscape, EveryEntity) {
  StringBuffer out;
  out.initEmpty();
  appendXmlEscaped("a<b>&\"c'd", out);
  EXPECT_STREQ(out.data(), "a&lt;b&gt;&amp;&quot;c&apos;d");
}

// Slice counts negatives from the end, so -2 of 5 is 3, and an end before the start gives an empty
// range at the start. Substring turns negatives into 0 and swaps a reversed pair, so 2, 0 becomes
// 0, 2. A substring start past the end gives 0, 0 before any swap, as 5, 2 of 3 shows.
TEST(RangeRules, SliceAndSubstring) {
  struct Case {
    bool slice;
    int32_t start, end, length;
    int32_t outStart, outEnd;
  } cases[] = {
      {true, -2, 5, 5, 3, 5},          {true, 7, 9, 5, 5, 5},           {true, 3, 1, 5, 3, 3},
      {true, -9, -8, 5, 0, 0},         {true, INT32_MIN, INT32_MAX, 5, 0, 5},
      {true, 1, -2, 5, 1, 3},          {false, 5, 2, 3, 0, 0},          {false, 2, 0, 3, 0, 2},
      {false, -4, 2, 3, 0, 2},         {false, 1, 99, 3, 1, 3},         {false, INT32_MIN, INT32_MIN, 3, 0, 0},
      {false, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    int32_t s = c.start, e = c.end;
    if (c.slice) clampSliceRange(s, e, c.length);
    else clampSubstringRange(s, e, c.length);
    EXPECT_EQ(s, c.outStart) << c.slice << " " << c.start << " " << c.end << " " << c.length;
    EXPECT_EQ(e, c.outEnd) << c.slice << " " << c.start << " " << c.end << " " << c.length;
    // Whatever the input, the range must be usable as indexes without further checks.
    EXPECT_TRUE(s >= 0 && s <= e && e <= c.length);
  }
}

// For a forward search the start is the first allowed index, and a negative one counts as 0. For a
// backward search it is the last index where a match may begin: from 3 the "bc" at 4 is out of
// reach and 1 is found. Empty text is found at the start itself up to the length, 6, but not at
// 99.
TEST(Search, FirstAndLastIndexWithStartingPoints) {
  const std::u16string text = u"abcabc";
  struct Case {
    bool last;
    const char16_t* search;
    bool hasFrom;
    int32_t from;
    int32_t expected;
  } cases[] = {
      {false, u"bc", false, 0, 1}, {false, u"bc", true, 2, 4},   {false, u"bc", true, -5, 1}, {false, u"x", false, 0, -1},
      {false, u"", true, 99, -1},  {false, u"", true, 6, 6},     {false, u"", true, 3, 3},    {true, u"bc", false, 0, 4},
      {true, u"bc", true, 3, 1},   {true, u"bc", true, -1, -1},  {true, u"", false, 0, 6},    {true, u"abcabcabc", false, 0, -1},
      {false, u"abcabcd", false, 0, -1}, {true, u"c", true, INT32_MAX, 5},
  };
  for (const auto& c : cases) {
    std::u16string s = c.search;
    int32_t got = c.last ? findLastText(text.data(), 6, s.data(), static_cast<int32_t>(s.size()), c.hasFrom, c.from)
                         : findText(text.data(), 6, s.data(), static_cast<int32_t>(s.size()), c.hasFrom, c.from);
    EXPECT_EQ(got, c.expected) << c.last << " " << std::string(s.begin(), s.end()) << " " << c.from;
  }
}

// A null separator means none was given, which differs from an empty one. A limit of -1 means no
// limit was given, so a real limit of -1 can't be tested through this helper.
std::vector<std::string> pieces(const std::u16string& text, bool newStyle, const char16_t* separator,
                                int32_t limit = -1) {
  // The request keeps a bare pointer into this string, so the string must live until splitText has
  // returned.
  std::u16string sep = separator ? separator : u"";
  SplitRequest r{newStyle, separator != nullptr, sep.data(), static_cast<int32_t>(sep.size()), limit != -1,
                 limit};
  // Old-style splitting needs the comma default filled in by its caller, and here the helper is
  // that caller.
  if (!newStyle && !separator) {
    r.separator = u",";
    r.separatorLength = 1;
  }
  std::vector<std::string> out;
  // Each piece is a start and an end in the source text, with the end excluded, not a copy.
  for (const TextPiece& p : splitText(text.data(), static_cast<int32_t>(text.size()), r))
    out.emplace_back(text.begin() + p.start, text.begin() + p.end);
  return out;
}

using Pieces = std::vector<std::string>;

// The limit counts pieces and drops the rest of the text rather than joining it to the last piece.
// An empty separator cuts between characters, so empty text gives no piece at all, while with a
// real separator it gives one empty piece.
TEST(Split, NewStyleCases) {
  EXPECT_EQ(pieces(u"a,b,,c", true, u","), (Pieces{"a", "b", "", "c"}));
  EXPECT_EQ(pieces(u"a,b,,c", true, u",", 2), (Pieces{"a", "b"}));
  EXPECT_EQ(pieces(u"a,b,,c", true, u",", 0), Pieces{});
  EXPECT_EQ(pieces(u"abc", true, u""), (Pieces{"a", "b", "c"}));
  EXPECT_EQ(pieces(u"abc", true, u"", 2), (Pieces{"a", "b"}));
  EXPECT_EQ(pieces(u"", true, u","), Pieces{""});
  EXPECT_EQ(pieces(u"", true, u""), Pieces{});
  EXPECT_EQ(pieces(u"a,b", true, nullptr), Pieces{"a,b"});
  EXPECT_EQ(pieces(u"a--b--", true, u"--"), (Pieces{"a", "b", ""}));
  EXPECT_EQ(pieces(u",", true, u","), (Pieces{"", ""}));
}

TEST(Split, ASeparatorCutShortByTheEndIsText) {
  // Only "-" of "--" is left at the end: no piece boundary there.
  EXPECT_EQ(pieces(u"a--b-", true, u"--"), (Pieces{"a", "b-"}));
  // Here the separator is longer than what is left, though "b" matches its first character. The
  // comparison must not run past the end of the text.
  EXPECT_EQ(pieces(u"ab", true, u"bcd"), Pieces{"ab"});
  EXPECT_EQ(pieces(u"x", true, u"xy"), Pieces{"x"});
}

// The old style cuts at a single character. A longer or an empty separator leaves the text whole.
TEST(Split, OldStyleCases) {
  EXPECT_EQ(pieces(u"a--b", false, u"--"), Pieces{"a--b"});
  EXPECT_EQ(pieces(u"a,b", false, nullptr), (Pieces{"a", "b"}));
  EXPECT_EQ(pieces(u"a,b", false, u""), Pieces{"a,b"});
  EXPECT_EQ(pieces(u"a;b;", false, u";"), (Pieces{"a", "b", ""}));
  EXPECT_EQ(pieces(u"", false, u";"), Pieces{""});
}

TEST(CaseChange, AsciiOnlyAndSkippedSequences) {
  // Some literals are split in two because a hex escape takes in every hex digit after it: "\xA9a"
  // would be read as one escape.
  struct Case {
    const char* text;
    bool upper;
    bool legacy;
    const char* expected;
  } cases[] = {
      {"abc XYZ 09", true, false, "ABC XYZ 09"},
      {"abc XYZ 09", false, false, "abc xyz 09"},
      {"\xC3\xA9" "a", true, false, "\xC3\xA9" "A"},   // é is left alone
      {"a\xE2\x82", true, false, "A\xE2\x82"},          // a sequence cut short by the end
      {"\xE2\x82\xAC" "z", true, false, "\xE2\x82\xAC" "Z"},
  };
  for (const auto& c : cases) {
    std::string s = c.text;
    // The change is made in place and keeps the length, so the string's own buffer can be passed.
    // Multi-byte sequences are stepped over whole, and one cut short must not carry the reader
    // past the final zero.
    changeAsciiCase(s.data(), c.upper, c.legacy);
    EXPECT_EQ(s, c.expected) << c.text;
  }
}

}  // namespace
