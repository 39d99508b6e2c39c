/*
 * Checks the UTF-8, UTF-16 and code-page converters first against fixed tables and then against
 * independent encoders. The decoding tables are fed from heap blocks cut to the exact size of the
 * input, and the number of units or bytes reported is compared along with the content. The later
 * tests draw random text from fixed seeds and hold the results against iconv and against Python's
 * surrogatepass encoding. Texts returned on the heap are held by smart pointers that give them
 * back through freeMemory. Tests that change the code-page settings restore them through a scoped
 * object, so their effect ends with the test.
 */
#include "core/foundation/text_encoding.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/foundation/code_page.h"
#include "core/foundation/memory.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Units = std::u16string;

// Deleter for the texts the converters return. They have to go back through freeMemory; the
// default delete of unique_ptr would not match their allocation. unique_ptr does not call it for
// null, so a null answer needs no extra care.
struct Freer {
  void operator()(void* p) const { freeMemory(p); }
};
using Text = std::unique_ptr<char, Freer>;
using UnitText = std::unique_ptr<char16_t, Freer>;

// Built from the range, so 0 bytes inside are kept and take part in comparisons.
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }


// A heap block holding exactly these bytes, so that AddressSanitizer reports any read
// past them.
std::unique_ptr<char[]> exactBlock(const Bytes& b) {
  // Sized by the bytes alone: callers that need a terminator push a 0 first. A std::string would
  // bring a terminator of its own and hide a read one past the end.
  std::unique_ptr<char[]> block(new char[b.size()]);
  std::memcpy(block.get(), b.data(), b.size());
  return block;
}

// Restores the code-page settings a test changes.
class CodePageSettings {
 public:
  // The settings are read here, so the object has to be declared before the test's first set call;
  // declared later, it would save the changed value and restore that.
  CodePageSettings() : system_(systemCodePage()), keyboard_(keyboardCodePage()) {}
  // Runs also when a failed ASSERT returns early from the test body, so later tests find the
  // settings unchanged.
  ~CodePageSettings() {
    setSystemCodePage(system_);
    setKeyboardCodePage(keyboard_);
  }

 private:
  int system_;
  int keyboard_;
};

// Decodes one sequence per row and checks the unit and the step to the next one. For 0xE2 0x82
// 0xAC the payload bits join as 0x2 << 12 | 0x02 << 6 | 0x2C = 0x20AC. The overlong 0xE0 0x81 0x81
// gives 0 | 1 << 6 | 1 = 0x41 by the same sum.
TEST(Utf8Decode, SequencesTable) {
  struct Case {
    Bytes bytes;  // NUL-terminated text follows
    char16_t unit;
    // Bytes stepped over, which can be fewer than the lead byte announces: 0xE2 0x82 before the
    // terminator gives 2, not 3.
    int consumed;
  };
  const Case cases[] = {
      {{0x41}, 0x41, 1},
      {{0xC3, 0xA9}, 0xE9, 2},
      {{0xE2, 0x82, 0xAC}, 0x20AC, 3},
      {{0xC3, 0x41}, 0xFFFD, 2},  // bad continuation: the 0x41 is consumed
      {{0xE2, 0x41, 0x82}, 0xFFFD, 3},
      {{0xE2, 0x82, 0xC3}, 0xFFFD, 3},
      {{0xB0}, 0xB0, 1},  // a stray continuation byte stands for itself
      {{0xC0, 0x80}, 0x0000, 2},  // overlong forms are accepted
      {{0xE0, 0x81, 0x81}, 0x0041, 3},
      {{0xED, 0xA0, 0x80}, 0xD800, 3},  // a surrogate passes through
      {{0xF0, 0x9F, 0x98, 0x80}, 0xFFFD, 4},  // four-byte sequences are not decoded
      {{0xF8, 0x88, 0x80, 0x80, 0x80}, 0xFFFD, 5},
      {{0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, 0xFFFD, 6},
      {{0xFF, 0x80, 0x80, 0x80, 0x80, 0x80}, 0xFFFD, 6},
      // The terminator ends a sequence cut off by it and is never stepped over.
      {{0xC3}, 0xFFFD, 1},
      {{0xE2, 0x82}, 0xFFFD, 2},
      {{0xE2}, 0xFFFD, 1},
      {{0xF0, 0x9F, 0x98}, 0xFFFD, 3},
  };
  for (const Case& c : cases) {
    // The terminator becomes the last byte of the block. For the lone 0xE2 the block is two bytes
    // long, so a decoder that trusted the announced length of three would read outside it.
    Bytes text = c.bytes;
    text.push_back(0);
    auto block = exactBlock(text);
    // A marker that no row expects, so a decoder that leaves the unit unwritten is noticed.
    char16_t unit = 0x1234;
    EXPECT_EQ(decodeUtf8Char(block.get(), &unit), c.consumed) << testing::PrintToString(c.bytes);
    EXPECT_EQ(unit, c.unit) << testing::PrintToString(c.bytes);
    // The length taken from the lead byte is an upper bound on the bytes consumed. It is larger
    // for a cut-off sequence: 0xC3 announces two bytes, but before a terminator one is consumed.
    EXPECT_EQ(utf8SequenceLength(c.bytes[0]) >= c.consumed, true);
  }
  // A length of 0 would keep a loop that advances by it on the same byte forever, so the whole
  // range of byte values is tried.
  for (int b = 0; b < 256; ++b) EXPECT_GE(utf8SequenceLength(static_cast<uint8_t>(b)), 1) << b;
}

// The last argument is the end of the room, not a size: out + 1 leaves one byte. The values sit on
// the borders between lengths: 0x7F is the last one-byte unit, 0x80 needs two bytes, 0x7FF is the
// last two-byte unit and 0x800 needs three. Too little room gives 0.
TEST(Utf8Encode, UnitsAndRoom) {
  char out[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(encodeUtf8Char(0x7F, out, out + 1), 1);
  EXPECT_EQ(out[0], 0x7F);
  EXPECT_EQ(encodeUtf8Char(0x80, out, out + 1), 0);
  EXPECT_EQ(out[0], 0x7F);  // nothing written
  EXPECT_EQ(encodeUtf8Char(0x7FF, out, out + 2), 2);
  // 0x7FF >> 6 is 0x1F and its low six bits are 0x3F, hence 0xC0 | 0x1F = 0xDF and 0x80 | 0x3F =
  // 0xBF.
  EXPECT_EQ(str({0xDF, 0xBF}), std::string(out, 2));
  EXPECT_EQ(encodeUtf8Char(0x800, out, out + 2), 0);
  EXPECT_EQ(encodeUtf8Char(0xFFFF, out, out + 3), 3);
  EXPECT_EQ(str({0xEF, 0xBF, 0xBF}), std::string(out, 3));
}

TEST(Utf16ToUtf8, CountsAndBufferTooSmall) {
  const char16_t units[] = {u'A', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0};
  // A null output asks for the size alone. There is one term per unit, 12 bytes in all; an encoder
  // that joined the surrogate pair into one four-byte sequence would arrive at 10.
  EXPECT_EQ(utf16ToUtf8(units, 5, nullptr, 0), 1 + 2 + 3 + 3 + 3);
  EXPECT_EQ(utf16ToUtf8(nullptr, 5, nullptr, 0), 0);
  EXPECT_EQ(utf16ToUtf8(units, 0, nullptr, 0), 0);
  char out[16];
  std::memset(out, 'x', sizeof out);
  // Exactly 12 bytes of room are enough, because none is set aside for a terminator. The caller
  // has to carry the length along.
  EXPECT_EQ(utf16ToUtf8(units, 5, out, 12), 12);
  EXPECT_EQ(out[12], 'x');  // no terminator is added
  // The last six bytes are the surrogates, encoded separately. For 0xD83D: 0xE0 | 0xD = 0xED, 0x80
  // | 0x20 = 0xA0 and 0x80 | 0x3D = 0xBD.
  EXPECT_EQ(str({0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}), std::string(out, 12));
  // One byte too small: nothing of the output counts.
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(utf16ToUtf8(units, 5, out, 11), 0);
  // The failing call leaves a 0 in the first byte, so the buffer reads as an empty text and not as
  // a partial one.
  EXPECT_EQ(out[0], 0);
}

// Converts each row into a buffer and then again in count mode. The capacity equals the number of
// bytes, which is enough for every row, since a sequence gives one unit however many bytes it has.
TEST(Utf8ToUtf16, ConversionTable) {
  struct Case {
    Bytes bytes;
    Units units;  // what is written, including the 0 of a cut-off tail
  };
  // Rows with a 0 inside build their units from a pointer and a length; a literal alone would stop
  // at that 0 and the extra unit would go unchecked.
  const Case cases[] = {
      {{0x41, 0x42}, u"AB"},
      {{0xC3, 0xA9, 0xE2, 0x82, 0xAC}, u"\u00E9\u20AC"},
      {{0x41, 0xE2, 0x82}, Units(u"A\0", 2)},  // cut off: a terminator ends the text
      {{0x41, 0xC3}, Units(u"A\0", 2)},
      {{0xE2}, Units(1, u'\0')},
      {{0x41, 0xF0, 0x9F, 0x98}, Units(u"A\0", 2)},
      {{0xF0, 0x9F, 0x98, 0x80, 0x41}, u"\uFFFDA"},
      {{0xC3, 0x41, 0x42}, u"\uFFFDB"},
      {{0xC3, 0x00, 0x41}, Units(u"\uFFFD\0A", 3)},  // a 0 byte is never swallowed
      {{0xB0, 0xBF}, u"\u00B0\u00BF"},
      {{0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, u"\xD83D\xDE00"},
  };
  for (const Case& c : cases) {
    auto block = exactBlock(c.bytes);
    int n = static_cast<int>(c.bytes.size());
    // The fill value shows a count that runs ahead of the writes: an untouched unit reads 0x1234,
    // whereas a zeroed buffer could pass for the expected 0 of a cut-off tail.
    std::vector<char16_t> out(n, 0x1234);
    int written = utf8ToUtf16(block.get(), n, out.data(), n);
    EXPECT_EQ(Units(out.data(), written), c.units) << testing::PrintToString(c.bytes);
    EXPECT_EQ(utf8ToUtf16(block.get(), n, nullptr, 0), written) << "count mode agrees";
  }
  char16_t out[2] = {0x1234, 0x1234};
  EXPECT_EQ(utf8ToUtf16(nullptr, 3, out, 2), 0);
  EXPECT_EQ(utf8ToUtf16("AB", 0, out, 2), 0);
  // The capacity is 0 here as in count mode, so the output pointer decides: null counts the units,
  // a real buffer without room gives 0.
  EXPECT_EQ(utf8ToUtf16("AB", 2, out, 0), 0);
  EXPECT_EQ(out[0], 0x1234);  // no room: nothing written
  EXPECT_EQ(utf8ToUtf16("ABC", 3, out, 2), 2);  // never past the capacity
}

// Every cut-off prefix of every multi-byte sequence, placed at the very end of a block
// with no terminator: the converters must stop at the bound (AddressSanitizer checks).
TEST(Utf8ToUtf16, CutOffTailsNeverReadPastTheBound) {
  // One sequence for each length from two to six. The cut runs from 1 to one less than the length,
  // so 1 + 2 + 3 + 4 + 5 = 15 tails are tried.
  const Bytes sequences[] = {{0xC3, 0xA9}, {0xE2, 0x82, 0xAC}, {0xF0, 0x9F, 0x98, 0x80},
                             {0xF8, 0x88, 0x80, 0x80, 0x80}, {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}};
  for (const Bytes& seq : sequences) {
    for (std::size_t cut = 1; cut < seq.size(); ++cut) {
      Bytes text = {'a', 'b'};
      text.insert(text.end(), seq.begin(), seq.begin() + static_cast<long>(cut));
      auto block = exactBlock(text);
      int n = static_cast<int>(text.size());
      std::vector<char16_t> out(n, 0x1234);
      // Whatever the cut, the result is the two letters and a single 0 for the tail. The letters
      // show that the text before the cut survives.
      EXPECT_EQ(utf8ToUtf16(block.get(), n, out.data(), n), 3);
      EXPECT_EQ(Units(out.data(), 3), Units(u"ab\0", 3));
      EXPECT_EQ(utf8ToUtf16(block.get(), n, nullptr, 0), 3);
      // The same tail, NUL-terminated, through textToUtf16 and decodeUtf8Char.
      text.push_back(0);
      auto terminated = exactBlock(text);
      UnitText units(textToUtf16(terminated.get()));
      ASSERT_TRUE(units);
      EXPECT_EQ(Units(units.get()), u"ab");
      char16_t unit;
      // The same tail has two outcomes: the decoder of single characters reports U+FFFD and
      // consumes the bytes that are there, while the converters of whole texts end the text at
      // that point.
      EXPECT_EQ(decodeUtf8Char(terminated.get() + 2, &unit), static_cast<int>(cut));
      EXPECT_EQ(unit, 0xFFFD);
    }
  }
}

// Null is expected in one case, a text with bytes in it from which nothing came out. An empty or a
// null input gives an allocated empty text instead, so a caller has to tell null from empty.
TEST(TextToUtf16, LatinPrefixThenUtf8) {
  struct Case {
    const char* text;
    const char16_t* units;  // null: the answer is null
  };
  // In "A\xBF\xC3\x41" the stray 0xBF stands for itself, and 0xC3 takes the 0x41 with it as a bad
  // continuation. Three units result, and the second letter A is gone.
  const Case cases[] = {
      {"\xB0\x41", u"\u00B0A"},
      {"\xC3\xA9", u"\u00E9"},
      {"\x41\xE2\x82", u"A"},  // the cut-off tail is dropped
      {"", u""},
      {"\xE2\x82", nullptr},  // nothing at all came out
      {"\xB0\xC3\xA9", u"\u00B0\u00E9"},
      {"\xC3\xA9\xB0", u"\u00E9\u00B0"},
      {"A\xBF\xC3\x41", u"A\u00BF\uFFFD"},
      {"\xC3\x41", u"\uFFFD"},
  };
  for (const Case& c : cases) {
    UnitText units(textToUtf16(c.text));
    if (!c.units) {
      EXPECT_FALSE(units) << c.text;
      continue;
    }
    ASSERT_TRUE(units) << c.text;
    EXPECT_EQ(Units(units.get()), Units(c.units)) << c.text;
  }
  UnitText empty(textToUtf16(nullptr));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.get()[0], 0);
  // Many bytes per unit: the result is shrunk, and still right.
  std::string euros;
  // 200 signs of three bytes are 600 bytes but 200 units, so a buffer sized by the byte count
  // would be three times as long as the text.
  for (int i = 0; i < 200; ++i) euros += "\xE2\x82\xAC";
  UnitText many(textToUtf16(euros.c_str()));
  ASSERT_TRUE(many);
  EXPECT_EQ(Units(many.get()), Units(200, u'\u20AC'));
}

TEST(Utf16ToUtf8Text, EncodesSwapsAndEmpty) {
  Text euro(utf16ToUtf8Text(u"\u20AC", false));
  EXPECT_STREQ(euro.get(), "\xE2\x82\xAC");
  Text pair(utf16ToUtf8Text(u"\xD83D\xDE00", false));
  EXPECT_STREQ(pair.get(), "\xED\xA0\xBD\xED\xB8\x80");
  // 0x20AC and 0x0041 with their two bytes exchanged. The terminator is 0 in either byte order, so
  // the end can be found without swapping.
  const char16_t swapped[] = {0xAC20, 0x4100, 0};
  Text fromSwapped(utf16ToUtf8Text(swapped, true));
  EXPECT_STREQ(fromSwapped.get(), "\xE2\x82\xAC" "A");
  // Null and empty input both give an allocated empty text, which the caller frees like any other
  // result.
  Text fromNull(utf16ToUtf8Text(nullptr, false));
  ASSERT_TRUE(fromNull);
  EXPECT_STREQ(fromNull.get(), "");
  Text fromEmpty(utf16ToUtf8Text(u"", true));
  ASSERT_TRUE(fromEmpty);
  EXPECT_STREQ(fromEmpty.get(), "");
}

TEST(ByteOrderMark, Detection) {
  struct Case {
    Bytes bytes;
    TextEncoding encoding;
  };
  // A mark counts only when complete: 0xEF 0xBB before the terminator falls back to the system
  // code page. UTF-16 without a mark is not guessed at either, as the rows 0x41 0x00 and 0x00 0x41
  // show.
  const Case cases[] = {
      {{0xFE, 0xFF, 0x00, 0x41, 0, 0}, TextEncoding::Utf16BigEndian},
      {{0xFF, 0xFE, 0x41, 0x00, 0, 0}, TextEncoding::Utf16LittleEndian},
      {{0xEF, 0xBB, 0xBF, 0x41, 0}, TextEncoding::Utf8},
      {{0xEF, 0xBB, 0}, TextEncoding::SystemCodePage},
      {{0x41, 0x00, 0}, TextEncoding::SystemCodePage},
      {{0x00, 0x41, 0}, TextEncoding::SystemCodePage},
      {{0x41, 0x42, 0}, TextEncoding::SystemCodePage},
      {{0}, TextEncoding::SystemCodePage},
  };
  for (const Case& c : cases) {
    // The row with a single 0 makes a block of one byte, so the second byte may be looked at only
    // after the first has matched.
    auto block = exactBlock(c.bytes);
    EXPECT_EQ(detectByteOrderMark(block.get()), c.encoding) << testing::PrintToString(c.bytes);
  }
  EXPECT_EQ(detectByteOrderMark(nullptr), TextEncoding::SystemCodePage);
}

TEST(ConvertToUtf8, EveryEncoding) {
  CodePageSettings restore;
  // Two different settings, so that a row converted with the wrong one fails: 0xC4 0xE3 is one
  // character in 936 but two in 1252.
  setSystemCodePage(1252);
  setKeyboardCodePage(936);
  struct Case {
    Bytes data;
    // Kept as an int and cast at the call, so that the rows can also pass 7 and -1, for which an
    // empty text comes back.
    int encoding;
    const char* utf8;
  };
  // A UTF-16 text ends with a unit of 0, so its rows close with two 0 bytes. With one, the search
  // for the end would leave the block.
  const Case cases[] = {
      {{0xC3, 0xA9, 0}, 0, "\xC3\xA9"},
      {{0x20, 0xAC, 0x00, 0x41, 0, 0}, 1, "\xE2\x82\xAC" "A"},
      {{0xAC, 0x20, 0x41, 0x00, 0, 0}, 2, "\xE2\x82\xAC" "A"},
      {{0x80, 0xE9, 0}, 3, "\xE2\x82\xAC\xC3\xA9"},
      {{0x82, 0xA0, 0}, 4, "\xE3\x81\x82"},   // HIRAGANA LETTER A
      {{0xC4, 0xE3, 0}, 5, "\xE4\xBD\xA0"},   // the keyboard's 936: U+4F60
      {{0x80, 0}, 6, "\xE2\x82\xAC"},
      {{0, 0}, 0, ""},
      {{0, 0}, 1, ""},  // an empty UTF-16 text gives an empty text
      {{0, 0}, 2, ""},
      {{0, 0}, 3, ""},
      {{0x41, 0}, 7, ""},
      {{0x41, 0}, -1, ""},
  };
  for (const Case& c : cases) {
    auto block = exactBlock(c.data);
    Text text(convertToUtf8(block.get(), static_cast<TextEncoding>(c.encoding)));
    ASSERT_TRUE(text) << c.encoding;
    EXPECT_EQ(std::string(text.get()), std::string(c.utf8)) << c.encoding;
  }
  Text fromNull(convertToUtf8(nullptr, TextEncoding::Utf8));
  ASSERT_TRUE(fromNull);
  EXPECT_STREQ(fromNull.get(), "");
}

// Tries both sides of the step between versions 5 and 6: movie text is UTF-8 at 6 and in the
// system code page at 5. Input already in the wanted form is copied, and the other form is
// converted.
TEST(MovieText, ConvertersFollowTheVersion) {
  CodePageSettings restore;
  setSystemCodePage(1252);
  // These two hand a null text on as null, whereas systemTextToMovieText below turns it into an
  // empty text.
  EXPECT_EQ(encodedTextToMovieText(nullptr, 6, TextEncoding::Utf8), nullptr);
  EXPECT_EQ(utf8ToMovieText(nullptr, 5), nullptr);

  Text oldCopy(encodedTextToMovieText("\xE9", 5, TextEncoding::SystemCodePage));
  EXPECT_STREQ(oldCopy.get(), "\xE9");
  Text newConverted(encodedTextToMovieText("\xE9", 6, TextEncoding::SystemCodePage));
  EXPECT_STREQ(newConverted.get(), "\xC3\xA9");

  Text newCopy(utf8ToMovieText("\xC3\xA9", 6));
  EXPECT_STREQ(newCopy.get(), "\xC3\xA9");
  // In 1252, U+00E9 is the byte 0xE9 and U+20AC the byte 0x80, so five bytes of UTF-8 shrink to
  // two.
  Text oldConverted(utf8ToMovieText("\xC3\xA9\xE2\x82\xAC", 5));
  EXPECT_STREQ(oldConverted.get(), "\xE9\x80");

  struct Case {
    const char* text;
    int version;
    // Decides between converting and copying at version 6. At version 5 the rows expect their
    // input back with either value.
    bool useSystemCodePage;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, 6, false, ""},
      {"plain", 5, true, "plain"},
      {"\xE9", 5, false, "\xE9"},          // below 6: a copy
      {"\xE9", 6, true, "\xC3\xA9"},       // from the system code page to UTF-8
      {"\xC3\xA9", 6, false, "\xC3\xA9"},  // already UTF-8
  };
  for (const Case& c : cases) {
    Text text(systemTextToMovieText(c.text, c.version, c.useSystemCodePage));
    ASSERT_TRUE(text);
    EXPECT_STREQ(text.get(), c.expected);
  }
}

TEST(Utf16Primitives, LengthCopyCompare) {
  EXPECT_EQ(utf16Length(u""), 0);
  EXPECT_EQ(utf16Length(u"abc"), 3);
  char16_t buffer[4] = {1, 1, 1, 1};
  // The copy answers its destination and writes the terminator but nothing after it, which is why
  // the fourth unit keeps its 1.
  EXPECT_EQ(copyUtf16(buffer, u"ab"), buffer);
  EXPECT_EQ(Units(buffer, 3), Units(u"ab\0", 3));
  EXPECT_EQ(buffer[3], 1);

  EXPECT_EQ(compareUtf16(u"abc", u"abc"), 0);
  EXPECT_GT(compareUtf16(u"\uFFFF", u"A"), 0);  // units are unsigned
  // The result is the difference of the first two units that differ, 65535 - 65 = 65470. As a
  // signed 16-bit value 0xFFFF would be -1 and sort before A.
  EXPECT_EQ(compareUtf16(u"\uFFFF", u"A"), 0xFFFF - 0x41);
  EXPECT_LT(compareUtf16(u"ab", u"abc"), 0);
  EXPECT_GT(compareUtf16(u"abc", u"ab"), 0);
  // The limit counts units: with 2 the differing third unit is out of reach, with 3 it decides. A
  // limit of 0 or below compares nothing and so reports equality.
  EXPECT_EQ(compareUtf16N(u"abX", u"abY", 2), 0);
  EXPECT_LT(compareUtf16N(u"abX", u"abY", 3), 0);
  EXPECT_EQ(compareUtf16N(u"a", u"b", 0), 0);
  EXPECT_EQ(compareUtf16N(u"a", u"b", -1), 0);
  EXPECT_EQ(compareUtf16N(u"ab", u"ab", 10), 0);  // stops at the terminator

  EXPECT_TRUE(isAsciiText(nullptr));
  EXPECT_TRUE(isAsciiText("abc\x7F"));
  EXPECT_FALSE(isAsciiText("ab\x80"));
}

// --- Cross-checks against iconv and Python ----------------------------------------

Bytes iconvConvert(const char* to, const char* from, const Bytes& input) {
  // An unknown encoding and a failed conversion both give an empty result, so a caller with
  // non-empty input can read emptiness as failure.
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  // iconv treats a full output buffer as an error. The conversions used here turn four bytes of
  // UTF-32 into at most four, well within this size.
  Bytes out(input.size() * 4 + 16);
  // iconv advances the pointers and lowers the counts as it works, so it gets copies of them. The
  // cast only meets its signature.
  char* in = const_cast<char*>(reinterpret_cast<const char*>(input.data()));
  std::size_t inLeft = input.size();
  char* o = reinterpret_cast<char*>(out.data());
  std::size_t outLeft = out.size();
  std::size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1)) return {};
  // outLeft is the room that stayed unused, so the difference is the length written.
  out.resize(out.size() - outLeft);
  return out;
}

Units unitsOfLittleEndian(const Bytes& b) {
  Units u;
  // The low byte comes first: 0xAC, 0x20 give 0xAC | 0x20 << 8 = 0x20AC. Testing i + 1 leaves out
  // an odd last byte and, unlike size() - 1, does not wrap on empty input.
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) u.push_back(static_cast<char16_t>(b[i] | b[i + 1] << 8));
  return u;
}

// Random scalar values: mostly from the plane, a share of astral ones, never a
// surrogate or 0.
std::vector<uint32_t> randomCodePoints(std::mt19937& rng, int n) {
  std::vector<uint32_t> points;
  // Ten equally likely draws: 0 to 2 give ASCII, 3 and 4 two-byte characters, 9 an astral one, and
  // the default branch turns 5 to 8 into three-byte characters.
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<uint32_t> ascii(1, 0x7F), two(0x80, 0x7FF), three(0x800, 0xFFFF),
      astral(0x10000, 0x10FFFF);
  for (int i = 0; i < n; ++i) {
    uint32_t c;
    switch (kind(rng)) {
      case 0:
      case 1:
      case 2:
        c = ascii(rng);
        break;
      case 3:
      case 4:
        c = two(rng);
        break;
      case 9:
        c = astral(rng);
        break;
      default:
        // A surrogate is ill-formed in UTF-32 and a strict converter would refuse the whole text,
        // so such a draw is repeated.
        do c = three(rng);
        while (c >= 0xD800 && c <= 0xDFFF);
        break;
    }
    points.push_back(c);
  }
  return points;
}

// Writes the low byte first whatever the machine's own order, to agree with the "UTF-32LE" passed
// to iconv: 0x20AC becomes AC 20 00 00.
Bytes utf32le(const std::vector<uint32_t>& points) {
  Bytes b;
  for (uint32_t c : points) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(c >> (8 * k)));
  }
  return b;
}

TEST(Utf8Oracle, ValidTextAgainstIconv) {
  std::mt19937 rng(20261221);
  for (int round = 0; round < 40; ++round) {
    // The lengths grow from 1 in the first round to 1 + 39 * 50 = 1951 in the last.
    std::vector<uint32_t> points = randomCodePoints(rng, 1 + round * 50);
    Bytes utf32 = utf32le(points);
    Units utf16 = unitsOfLittleEndian(iconvConvert("UTF-16LE", "UTF-32LE", utf32));
    Bytes utf8 = iconvConvert("UTF-8", "UTF-32LE", utf32);
    // There is at least one code point, so an empty result means that iconv failed and there is
    // nothing to compare with.
    ASSERT_FALSE(utf16.empty());
    ASSERT_FALSE(utf8.empty());

    // UTF-8 to UTF-16: every scalar of the plane as iconv has it; a four-byte
    // sequence is one U+FFFD.
    Units expected;
    for (uint32_t c : points) expected.push_back(c > 0xFFFF ? u'\uFFFD' : static_cast<char16_t>(c));
    int n = static_cast<int>(utf8.size());
    std::vector<char16_t> out(n);
    int written = utf8ToUtf16(reinterpret_cast<const char*>(utf8.data()), n, out.data(), n);
    EXPECT_EQ(Units(out.data(), written), expected);

    // UTF-16 to UTF-8: the plane's scalars as iconv encodes them; each half of a
    // surrogate pair as a three-byte sequence of its own, which decodes back to it.
    Bytes expected8;
    for (uint32_t c : points) {
      if (c <= 0xFFFF) {
        Bytes one = iconvConvert("UTF-8", "UTF-32LE", utf32le({c}));
        expected8.insert(expected8.end(), one.begin(), one.end());
      } else {
        for (char16_t half : unitsOfLittleEndian(iconvConvert("UTF-16LE", "UTF-32LE", utf32le({c})))) {
          // Written out by hand because a strict UTF-8 encoder refuses a lone surrogate. U+1F600
          // splits into 0xD83D and 0xDE00, which become ED A0 BD and ED B8 80.
          expected8.push_back(static_cast<uint8_t>(0xE0 | half >> 12));
          expected8.push_back(static_cast<uint8_t>(0x80 | ((half >> 6) & 0x3F)));
          expected8.push_back(static_cast<uint8_t>(0x80 | (half & 0x3F)));
        }
      }
    }
    Text text(utf16ToUtf8Text(utf16.c_str(), false));
    ASSERT_TRUE(text);
    EXPECT_EQ(std::string(text.get()), str(expected8));
    int size = utf16ToUtf8(utf16.data(), static_cast<int>(utf16.size()), nullptr, 0);
    EXPECT_EQ(size, static_cast<int>(expected8.size()));

    // Valid UTF-8 never starts with a continuation byte, so it reads back whole.
    UnitText back(textToUtf16(text.get()));
    ASSERT_TRUE(back);
    // Astral characters survive the round trip because the text holds them as two three-byte
    // halves; a four-byte sequence would have come back as U+FFFD.
    EXPECT_EQ(Units(back.get()), utf16);
  }
}

// Runs python3 over a file of hexadecimal UTF-16 units, one text per line, and answers
// its UTF-8 'surrogatepass' encoding of each line (empty when python3 is missing).
std::vector<std::string> pythonSurrogatePass(const std::vector<Units>& texts) {
  // A writable array, since mkstemp puts the name it creates in place of the X characters.
  char path[] = "/tmp/utf16_units_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  FILE* file = fdopen(fd, "w");
  for (const Units& t : texts) {
    // Padded to four digits, so the script can cut the line into groups of four without
    // separators.
    for (char16_t u : t) std::fprintf(file, "%04x", static_cast<unsigned>(u));
    std::fprintf(file, "\n");
  }
  // Closing writes out the buffered lines before the script opens the file, and closes fd as well.
  std::fclose(file);
  // The script makes one character from each unit, so a surrogate pair stays two characters and is
  // encoded as two three-byte sequences. It prints hexadecimal, which keeps control bytes in a
  // text from breaking up the lines. Error output is discarded, so a missing python3 shows up as
  // missing results.
  std::string command =
      "python3 -c \"import sys\n"
      "for line in open(sys.argv[1]):\n"
      "    line = line.strip()\n"
      "    s = ''.join(chr(int(line[i:i+4], 16)) for i in range(0, len(line), 4))\n"
      "    print(s.encode('utf-8', 'surrogatepass').hex())\n"
      "\" " + std::string(path) + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::vector<std::string> results;
  if (pipe) {
    // The longest text has 60 units, at most 180 bytes and 360 digits, so a line fits into one
    // read.
    char line[65536];
    while (std::fgets(line, sizeof line, pipe)) {
      std::string hex(line);
      while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
      std::string bytes;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      }
      results.push_back(bytes);
    }
    pclose(pipe);
  }
  // pclose has waited for the script by now, so the file is no longer being read.
  unlink(path);
  return results;
}

TEST(Utf8Oracle, LoneSurrogatesAgainstPythonSurrogatePass) {
  std::mt19937 rng(7);
  // A high and a low surrogate alone, a low one between letters, two high ones in a row and a pair
  // in reverse order. The third literal is split because the b would otherwise be read as one more
  // hexadecimal digit.
  std::vector<Units> texts = {u"\xD800", u"\xDFFF", u"a\xDC00" u"b", u"\xDBFF\xDBFF", u"\xDE00\xD83D"};
  std::uniform_int_distribution<int> kind(0, 3);
  // The range of any starts at 1, since a 0 unit would end the text early when it is passed
  // through c_str().
  std::uniform_int_distribution<int> surrogate(0xD800, 0xDFFF), any(1, 0xFFFF), len(1, 60);
  for (int i = 0; i < 200; ++i) {
    Units t;
    int n = len(rng);
    for (int k = 0; k < n; ++k) {
      t.push_back(static_cast<char16_t>(kind(rng) == 0 ? surrogate(rng) : any(rng)));
    }
    texts.push_back(t);
  }
  std::vector<std::string> expected = pythonSurrogatePass(texts);
  // Fewer lines than texts means that the script did not run through, so there is no reference to
  // judge by.
  if (expected.size() != texts.size()) GTEST_SKIP() << "python3 is not available";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Text text(utf16ToUtf8Text(texts[i].c_str(), false));
    ASSERT_TRUE(text);
    EXPECT_EQ(std::string(text.get()), expected[i]) << i;
    // And Python's bytes decode back to the same units.
    int n = static_cast<int>(expected[i].size());
    std::vector<char16_t> out(n);
    int written = utf8ToUtf16(expected[i].data(), n, out.data(), n);
    EXPECT_EQ(Units(out.data(), written), texts[i]) << i;
  }
}

}  // namespace
