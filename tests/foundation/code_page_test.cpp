#include "core/foundation/code_page.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/foundation/memory.h"

namespace {

struct Freer {
  void operator()(void* p) const { freeMemory(p); }
};
using Text = std::unique_ptr<char, Freer>;
using UnitText = std::unique_ptr<char16_t, Freer>;

class CodePageTest : public testing::Test {
 protected:
  CodePageTest() : system_(systemCodePage()), keyboard_(keyboardCodePage()) {}
  ~CodePageTest() override {
    setSystemCodePage(system_);
    setKeyboardCodePage(keyboard_);
  }

 private:
  int system_;
  int keyboard_;
};

// iconv's own reading of one character of a code page: the UTF-16 units, or empty when
// iconv rejects the bytes or finds them incomplete.
std::u16string iconvDecode(const char* page, const std::string& bytes, int* error) {
  iconv_t cd = iconv_open("UTF-16LE", page);
  char16_t out[8];
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char* o = reinterpret_cast<char*>(out);
  std::size_t outLeft = sizeof out;
  std::size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
  *error = r == static_cast<std::size_t>(-1) ? errno : 0;
  iconv_close(cd);
  if (*error) return {};
  return std::u16string(out, (sizeof out - outLeft) / 2);
}

TEST_F(CodePageTest, SettingsDefaultTo1252) {
  EXPECT_EQ(kDefaultCodePage, 1252);
  setSystemCodePage(932);
  setKeyboardCodePage(949);
  EXPECT_EQ(systemCodePage(), 932);
  EXPECT_EQ(keyboardCodePage(), 949);
}

TEST_F(CodePageTest, MaxCharSizeAndMultibyteTest) {
  EXPECT_EQ(codePageMaxCharSize(1252), 1);
  EXPECT_EQ(codePageMaxCharSize(1251), 1);
  for (int page : {932, 936, 949, 950}) EXPECT_EQ(codePageMaxCharSize(page), 2) << page;
  EXPECT_EQ(codePageMaxCharSize(12345), 0);  // a page the converter does not know
  EXPECT_EQ(codePageMaxCharSize(0), 0);

  struct Case {
    int page;
    bool multibyte;
  };
  for (Case c : {Case{1252, false}, Case{932, true}, Case{950, true}, Case{1250, false}, Case{12345, false}}) {
    setSystemCodePage(c.page);
    EXPECT_EQ(isMultibyteSystemCodePage(), c.multibyte) << c.page;
  }
}

// The lead bytes of the four double-byte pages against iconv: a byte alone that iconv
// finds incomplete is a lead byte. iconv leaves the user-defined rows of 949 (C9, FE)
// and 950 (81-A0, FA-FE) unmapped; those stay lead bytes here as on the platform.
TEST_F(CodePageTest, LeadBytesOfTheDoubleBytePages) {
  struct Page {
    int number;
    const char* name;
    std::vector<std::pair<int, int>> userDefined;
  };
  const Page pages[] = {
      {932, "CP932", {}},
      {936, "CP936", {}},
      {949, "CP949", {{0xC9, 0xC9}, {0xFE, 0xFE}}},
      {950, "CP950", {{0x81, 0xA0}, {0xFA, 0xFE}}},
  };
  for (const Page& page : pages) {
    int leads = 0;
    for (int b = 0; b < 256; ++b) {
      int error = 0;
      iconvDecode(page.name, std::string(1, static_cast<char>(b)), &error);
      bool iconvLead = error == EINVAL;
      bool userDefined = false;
      for (auto [first, last] : page.userDefined) userDefined |= b >= first && b <= last;
      bool lead = isCodePageLeadByte(page.number, static_cast<uint8_t>(b));
      EXPECT_EQ(lead, iconvLead || userDefined) << page.number << " byte " << b;
      leads += lead;
    }
    EXPECT_GE(leads, 60) << page.number;
  }
  for (int b = 0; b < 256; ++b) EXPECT_FALSE(isCodePageLeadByte(1252, static_cast<uint8_t>(b)));
}

TEST_F(CodePageTest, SystemAndKeyboardLeadBytes) {
  setSystemCodePage(1252);
  setKeyboardCodePage(932);
  EXPECT_FALSE(isSystemLeadByte(0x82));
  EXPECT_FALSE(isLeadByte(0x82));  // the system page is single-byte
  setSystemCodePage(932);
  EXPECT_TRUE(isSystemLeadByte(0x82));
  EXPECT_FALSE(isSystemLeadByte(0xA0));
  EXPECT_FALSE(isSystemLeadByte('A'));
  EXPECT_TRUE(isLeadByte(0x82));
  setKeyboardCodePage(936);
  EXPECT_TRUE(isLeadByte(0xA0));  // a lead byte of the keyboard's page, not the system's
  EXPECT_FALSE(isSystemLeadByte(0xA0));
}

// Every character of 1252 and every two-byte character of the four pages: decoded as
// iconv decodes it, and encoded back to the same bytes wherever iconv round-trips it.
TEST_F(CodePageTest, RoundTripsAgainstIconv) {
  struct Page {
    int number;
    const char* name;
  };
  for (Page page : {Page{1252, "CP1252"}, Page{1251, "CP1251"}, Page{932, "CP932"}, Page{936, "CP936"},
                    Page{949, "CP949"}, Page{950, "CP950"}}) {
    int checked = 0;
    for (int lead = 1; lead < 256; ++lead) {
      bool isLead = isCodePageLeadByte(page.number, static_cast<uint8_t>(lead));
      for (int trail = isLead ? 0x40 : 0; trail <= (isLead ? 0xFE : 0); ++trail) {
        std::string bytes(1, static_cast<char>(lead));
        if (isLead) bytes.push_back(static_cast<char>(trail));
        int error = 0;
        std::u16string expected = iconvDecode(page.name, bytes, &error);
        if (error || expected.size() != 1) continue;
        int count = -1;
        UnitText units(codePageToUtf16(page.number, bytes.data(), static_cast<int>(bytes.size()), &count));
        ASSERT_TRUE(units);
        ASSERT_EQ(std::u16string(units.get()), expected) << page.number << " " << lead << " " << trail;
        ASSERT_EQ(count, 1);
        // Back again, where iconv itself gives the same bytes back.
        iconv_t cd = iconv_open(page.name, "UTF-16LE");
        char out[8];
        char* in = reinterpret_cast<char*>(expected.data());
        std::size_t inLeft = 2;
        char* o = out;
        std::size_t outLeft = sizeof out;
        bool roundTrips = iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<std::size_t>(-1) &&
                          std::string(out, sizeof out - outLeft) == bytes;
        iconv_close(cd);
        if (roundTrips) {
          Text text(utf16ToCodePage(page.number, units.get(), 1));
          ASSERT_TRUE(text);
          ASSERT_EQ(std::string(text.get()), bytes) << page.number << " " << lead << " " << trail;
        }
        ++checked;
      }
    }
    EXPECT_GT(checked, page.number == 1252 || page.number == 1251 ? 200 : 7000) << page.number;
  }
}

TEST_F(CodePageTest, BadInputAndUnmappableCharacters) {
  int count = 0;
  // 0x81 is unassigned in 1252: U+FFFD, and the text goes on.
  UnitText a(codePageToUtf16(1252, "A\x81" "B", 3, &count));
  ASSERT_TRUE(a);
  EXPECT_EQ(std::u16string(a.get()), u"A\uFFFDB");
  EXPECT_EQ(count, 3);
  // A lead byte at the very end is dropped.
  UnitText b(codePageToUtf16(932, "\x82\xA0\x82", 3, &count));
  ASSERT_TRUE(b);
  EXPECT_EQ(std::u16string(b.get()), u"\u3042");
  EXPECT_EQ(count, 1);
  // iconv's CP949 takes in the bad final pair A2 E8 and still answers EILSEQ with no input
  // left; the conversion stops there with U+FFFD and reads nothing past the bytes.
  {
    int error = 0;
    EXPECT_TRUE(iconvDecode("CP949", "A\xA2\xE8", &error).empty());
    EXPECT_EQ(error, EILSEQ);
    std::unique_ptr<char[]> exact(new char[3]{'A', '\xA2', '\xE8'});
    UnitText korean(codePageToUtf16(949, exact.get(), 3, &count));
    ASSERT_TRUE(korean);
    EXPECT_EQ(std::u16string(korean.get()), u"A\uFFFD");
    EXPECT_EQ(count, 2);
  }
  EXPECT_EQ(codePageToUtf16(12345, "A", 1, &count), nullptr);
  EXPECT_EQ(count, 0);
  UnitText empty(codePageToUtf16(1252, "", 0, &count));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.get()[0], 0);

  // Characters the page lacks, a lone surrogate and an astral pair become '?'.
  const char16_t units[] = {u'A', 0x3042, 0xD800, u'B', 0xD83D, 0xDE00, 0xE9, 0xDC00};
  Text western(utf16ToCodePage(1252, units, 8));
  ASSERT_TRUE(western);
  EXPECT_STREQ(western.get(), "A??B?\xE9?");
  Text japanese(utf16ToCodePage(932, units, 2));
  EXPECT_STREQ(japanese.get(), "A\x82\xA0");
  EXPECT_EQ(utf16ToCodePage(12345, units, 2), nullptr);
}

TEST_F(CodePageTest, Utf8AndCodePageTexts) {
  setSystemCodePage(1252);
  setKeyboardCodePage(949);
  struct Case {
    const char* text;
    TextEncoding encoding;
    const char* utf8;
  };
  const Case cases[] = {
      {"caf\xE9 \x80", TextEncoding::WesternCodePage, "caf\xC3\xA9 \xE2\x82\xAC"},
      {"\x93\xFA\x96\x7B", TextEncoding::JapaneseCodePage, "\xE6\x97\xA5\xE6\x9C\xAC"},  // U+65E5 U+672C
      {"\xB0\xA1", TextEncoding::KeyboardCodePage, "\xEA\xB0\x80"},                      // U+AC00
      {"\xE9", TextEncoding::SystemCodePage, "\xC3\xA9"},
      {"\xE9", TextEncoding::Utf8, ""},  // not a code-page encoding
      {"", TextEncoding::WesternCodePage, ""},
  };
  for (const Case& c : cases) {
    Text text(codePageToUtf8(c.text, c.encoding));
    ASSERT_TRUE(text);
    EXPECT_EQ(std::string(text.get()), std::string(c.utf8)) << c.text;
  }
  setSystemCodePage(12345);
  Text unknown(codePageToUtf8("abc", TextEncoding::SystemCodePage));
  ASSERT_TRUE(unknown);
  EXPECT_STREQ(unknown.get(), "");
  Text unknownBack(utf8ToSystemCodePage("abc"));
  ASSERT_TRUE(unknownBack);
  EXPECT_STREQ(unknownBack.get(), "");

  setSystemCodePage(1252);
  Text western(utf8ToSystemCodePage("caf\xC3\xA9 \xE2\x82\xAC"));
  EXPECT_STREQ(western.get(), "caf\xE9 \x80");
  Text cutOff(utf8ToSystemCodePage("ab\xE2\x82"));  // the cut-off tail ends the text
  EXPECT_STREQ(cutOff.get(), "ab");
  setSystemCodePage(932);
  Text japanese(utf8ToSystemCodePage("\xE6\x97\xA5\xE6\x9C\xAC!"));
  EXPECT_STREQ(japanese.get(), "\x93\xFA\x96\x7B!");
  Text fromNull(utf8ToSystemCodePage(nullptr));
  ASSERT_TRUE(fromNull);
  EXPECT_STREQ(fromNull.get(), "");
}

TEST_F(CodePageTest, BytesToUnitsAndBack) {
  setSystemCodePage(932);
  UnitText units(codePageBytesToUnits("x\x82\xA0" "A\xA9\x82", 1, 5));
  ASSERT_TRUE(units);
  // A lead byte and its trail byte make one unit; the final lone lead byte is dropped.
  EXPECT_EQ(std::u16string(units.get()), (std::u16string{0x82A0, u'A', 0xA9}));
  Text bytes(unitsToCodePageBytes(units.get(), 0, 3));
  EXPECT_STREQ(bytes.get(), "\x82\xA0" "A\xA9");
  Text middle(unitsToCodePageBytes(units.get(), 1, 1));
  EXPECT_STREQ(middle.get(), "A");

  setSystemCodePage(1252);
  UnitText single(codePageBytesToUnits("\x82\xA0", 0, 2));
  ASSERT_TRUE(single);
  EXPECT_EQ(std::u16string(single.get()), (std::u16string{0x82, 0xA0}));
  EXPECT_EQ(codePageBytesToUnits(nullptr, 0, 1), nullptr);
  EXPECT_EQ(unitsToCodePageBytes(nullptr, 0, 1), nullptr);
}

}  // namespace
