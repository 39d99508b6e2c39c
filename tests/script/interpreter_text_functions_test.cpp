#include <gtest/gtest.h>

#include <string>

#include "core/foundation/code_page.h"
#include "core/foundation/memory.h"
#include "core/script/script_text.h"

namespace {

// Sets the system code page for one test and puts the default back.
class CodePageScope {
 public:
  explicit CodePageScope(int page) { setSystemCodePage(page); }
  ~CodePageScope() { setSystemCodePage(kDefaultCodePage); }
};

std::string substring(const char* text, int start, int count, int version, bool multibyte) {
  char* part = scriptSubstring(text, start, count, version, multibyte);
  std::string result = part ? part : "<null>";
  freeMemory(part);
  return result;
}

int sign(int v) { return (v > 0) - (v < 0); }

// Two double-byte characters of code page 932 (lead bytes 0x82 and 0x83).
constexpr char kTwoWideChars[] = "\x82\xa0\x83\x41";
// Three characters of UTF-8: 'a', U+00E9 (2 bytes), U+20AC (3 bytes).
constexpr char kUtf8Mixed[] = "a\xc3\xa9\xe2\x82\xac";

TEST(ScriptTextTest, LengthCountsCharactersPerVersionAndCodePage) {
  struct Case {
    int codePage;
    const char* text;
    int version;
    bool multibyte;
    int length;
  } cases[] = {
      {1252, kUtf8Mixed, 6, false, 3},
      {1252, kUtf8Mixed, 5, false, 6},
      {1252, kUtf8Mixed, 5, true, 6},    // single-byte page: bytes
      {932, kTwoWideChars, 5, true, 2},
      {932, kTwoWideChars, 5, false, 4},
      {932, "\x82", 5, true, 1},         // a lead byte just before the end counts alone
      {932, "a\x82\xa0z", 5, true, 3},
      {1252, "", 7, false, 0},
      {1252, "\xe2\x82", 6, false, 1},   // a cut-off sequence is one character
  };
  for (const Case& c : cases) {
    CodePageScope page(c.codePage);
    EXPECT_EQ(scriptTextLength(c.text, c.version, c.multibyte), c.length)
        << c.codePage << " v" << c.version << " mb" << c.multibyte;
  }
}

TEST(ScriptTextTest, SubstringClampsStartAndCount) {
  struct Case {
    int codePage;
    const char* text;
    int start, count, version;
    bool multibyte;
    std::string expected;
  } cases[] = {
      {1252, "abcdef", -3, 2, 5, false, "ab"},
      {1252, "abcdef", 4, -1, 5, false, "ef"},
      {1252, "abc", 5, 1, 5, false, ""},
      {1252, "abcdef", 1, 100, 7, false, "bcdef"},
      {1252, kUtf8Mixed, 1, 1, 6, false, "\xc3\xa9"},
      {1252, kUtf8Mixed, 2, 5, 6, false, "\xe2\x82\xac"},
      {932, kTwoWideChars, 1, 1, 5, true, "\x83\x41"},
      {932, kTwoWideChars, 1, 1, 5, false, "\xa0"},  // bytes without the multibyte flag
      {932, kTwoWideChars, 1, 1, 6, true, "\xa0"},   // from 6 the text is UTF-8, not the page
  };
  for (const Case& c : cases) {
    CodePageScope page(c.codePage);
    EXPECT_EQ(substring(c.text, c.start, c.count, c.version, c.multibyte), c.expected)
        << c.text << " " << c.start << " " << c.count << " v" << c.version;
  }
}

TEST(ScriptTextTest, SkipStopsAtTheEnd) {
  CodePageScope page(932);
  const char* text = kTwoWideChars;
  EXPECT_EQ(skipScriptCharacters(text, 1, 5), text + 2);
  EXPECT_EQ(skipScriptCharacters(text, 9, 5), text + 4);
  EXPECT_EQ(skipScriptCharacters(kUtf8Mixed, 2, 6), kUtf8Mixed + 3);
  EXPECT_EQ(skipScriptCharacters(kUtf8Mixed, 9, 6), kUtf8Mixed + 6);
}

TEST(ScriptTextTest, CompareFollowsVersionAndCodePage) {
  struct Case {
    int codePage;
    const char* a;
    const char* b;
    int version;
    int sign;
  } cases[] = {
      {1252, "abc", "abd", 5, -1},
      {1252, "abc", "abc", 5, 0},
      {1252, "ab", "abc", 5, -1},
      {1252, "\xe9", "a", 5, -1},   // single-byte pages compare signed bytes
      {1252, "\xc3\xa9", "a", 6, 1},  // from 6 as UTF-16 units
      {1252, "b", "\xc3\xa9", 6, -1},
      // Double-byte characters differing only in the lead byte.
      {932, "\x82\xa0", "\x83\xa0", 5, -1},
      {932, "\x83\xa0", "\x82\xa0", 5, 1},
      {932, "\x82\xa0", "\x82\xa0", 5, 0},
      // A single high byte is sign-extended to 0xFFxx and orders after a double-byte code.
      {932, "\xa0", "\x82\xa0", 5, 1},
      {932, "a", "ab", 5, -1},
      {932, "ab", "a", 5, 1},
  };
  for (const Case& c : cases) {
    CodePageScope page(c.codePage);
    EXPECT_EQ(sign(compareScriptText(c.a, c.b, c.version)), c.sign)
        << c.codePage << " '" << c.a << "' '" << c.b << "' v" << c.version;
  }
}

}  // namespace
