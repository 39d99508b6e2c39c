/*
 * Checks a growable text buffer and the free functions for text around it: growth sizes,
 * formatting, URL encoding, substrings, self-aliasing, failed allocations, comparisons, number
 * parsing and raw copies. Most tests run a table of cases and compare the buffer through textOf,
 * while expectSound checks the length, capacity and terminator rules after an operation.
 * URL-encoded output is decoded again by a local decoder and by Python, so the encoder is not
 * judged by its own code. The converter and the system code page are global settings, so the tests
 * that change them put them back at the end.
 */
#include "core/foundation/string_buffer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "core/foundation/code_page.h"
#include "core/foundation/memory.h"
#include "core/foundation/text_functions.h"

namespace {

// Copies by length rather than up to the terminator, and gives an unset buffer a visible marker so
// that it can't pass for the empty text.
std::string textOf(const StringBuffer& b) { return b.isSet() ? std::string(b.data(), b.length()) : "<unset>"; }

// Checks the invariant that every operation must keep.
void expectSound(const StringBuffer& b) {
  // An unset buffer has no block, so the check must return before it reads data() below.
  if (!b.isSet()) {
    EXPECT_EQ(b.length(), 0);
    EXPECT_EQ(b.capacity(), 0);
    return;
  }
  // Strictly less, because the terminator needs one byte beyond the text: "abc" has length 3 and
  // needs a capacity of at least 4.
  EXPECT_LT(b.length(), b.capacity());
  EXPECT_EQ(b.data()[b.length()], 0);
}

std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// A buffer of the given length and capacity.
StringBuffer bufferWith(int length, int capacity) {
  // setText allocates exactly the text plus its terminator, so capacity - 1 characters give the
  // wanted block, and truncate then shortens the text without shrinking it. The length must not
  // exceed capacity - 1, since truncate never lengthens.
  StringBuffer b;
  b.setText(repeat('x', capacity - 1).c_str());
  b.truncate(length);
  return b;
}

TEST(StringBuffer, UnsetAndEmptyDiffer) {
  StringBuffer unset, otherUnset, empty(""), alsoEmpty(nullptr), abc("abc");
  EXPECT_FALSE(unset.isSet());
  EXPECT_TRUE(empty.isSet());
  EXPECT_TRUE(alsoEmpty.isSet()) << "null text gives the empty text";
  // The empty text still owns one byte, the terminator. That is what sets it apart from an unset
  // buffer, whose capacity is 0.
  EXPECT_EQ(empty.capacity(), 1);
  EXPECT_TRUE(unset.equals(otherUnset));
  EXPECT_TRUE(empty.equals(alsoEmpty));
  EXPECT_FALSE(unset.equals(empty));
  EXPECT_FALSE(empty.equals(unset));
  EXPECT_TRUE(abc.equals(StringBuffer("abc")));
  EXPECT_FALSE(abc.equals(StringBuffer("abd")));
  EXPECT_FALSE(abc.equals(StringBuffer("ab")));

  StringBuffer copy(unset);
  EXPECT_FALSE(copy.isSet());
  // Assignment takes over the state as well as the text: an unset buffer becomes set here, and
  // assigning the unset one below drops the text again.
  copy.assign(abc);
  EXPECT_EQ(textOf(copy), "abc");
  EXPECT_EQ(copy.capacity(), 4);
  copy.assign(unset);
  EXPECT_FALSE(copy.isSet());
  expectSound(copy);
}

TEST(StringBuffer, AppendCharGrowsBy256) {
  StringBuffer b;
  b.appendChar('a');
  EXPECT_EQ(b.capacity(), 256);
  // Starts at 1 because 'a' is already in place. The 255 characters and the terminator then fill
  // the 256-byte block exactly, and the letter pattern lets the loop below prove that growth kept
  // the old text.
  for (int i = 1; i < 255; ++i) b.appendChar(static_cast<char>('a' + i % 26));
  EXPECT_EQ(b.length(), 255);
  EXPECT_EQ(b.capacity(), 256) << "the 255th character still fits";
  b.appendChar('!');
  EXPECT_EQ(b.capacity(), 512);
  EXPECT_EQ(b.length(), 256);
  for (int i = 0; i < 255; ++i) ASSERT_EQ(b.data()[i], 'a' + i % 26);
  EXPECT_EQ(b.data()[255], '!');
  expectSound(b);
}

TEST(StringBuffer, AppendTextGrowth) {
  struct Case {
    // The needed size is length + appended + 1. A block larger than that stays; otherwise the new
    // capacity is the needed size plus 256, or plus 1024 when the old capacity is at least 1024.
    // For 1000 + 100 + 1 = 1101, an old capacity of 1023 gives 1357 and one of 1024 gives 2125.
    int length, capacity, appended, newCapacity;
  };
  const Case cases[] = {
      {5, 16, 10, 272},            // needed 16 fills the block exactly: grows
      {5, 17, 10, 17},             // needed 16 < 17: fits
      {1990, 2000, 10, 2001 + 1024},
      {1000, 1024, 100, 1101 + 1024},  // capacity 1024 counts as large
      {1000, 1023, 100, 1101 + 256},
  };
  for (const Case& c : cases) {
    StringBuffer b = bufferWith(c.length, c.capacity);
    ASSERT_EQ(b.capacity(), c.capacity);
    std::string added = repeat('y', c.appended);
    b.appendText(added.c_str());
    EXPECT_EQ(b.capacity(), c.newCapacity) << c.length << "/" << c.capacity;
    EXPECT_EQ(textOf(b), repeat('x', c.length) + added);
    expectSound(b);
  }
  StringBuffer unset;
  // Null leaves the buffer unset, while the empty text below does allocate: needed size 1 plus 256
  // gives 257.
  unset.appendText(nullptr);
  EXPECT_FALSE(unset.isSet());
  unset.appendText("");
  EXPECT_TRUE(unset.isSet());
  EXPECT_EQ(unset.capacity(), 257);
  StringBuffer other("tail");
  unset.appendBuffer(other);
  EXPECT_EQ(textOf(unset), "tail");
}

TEST(StringBuffer, SetTextNAndTruncate) {
  StringBuffer b;
  b.setTextN("abcdef", 3);
  EXPECT_EQ(textOf(b), "abc");
  EXPECT_EQ(b.capacity(), 4);
  // The count is only an upper limit. Copying stops at the terminator, so the capacity is 3 and
  // not 11.
  b.setTextN("ab", 10);
  EXPECT_EQ(textOf(b), "ab");
  EXPECT_EQ(b.capacity(), 3);
  b.truncate(5);
  EXPECT_EQ(textOf(b), "ab");
  b.truncate(1);
  EXPECT_EQ(textOf(b), "a");
  EXPECT_EQ(b.capacity(), 3);
  expectSound(b);
}

TEST(StringBuffer, AppendInteger) {
  struct Case {
    int value, radix;
    const char* text;
  };
  // A radix outside 2 to 36 appends nothing. Negative values print a minus sign and then the
  // magnitude, in other radixes than ten too. INT_MIN is the edge case, because its magnitude 2^31
  // does not fit in an int; in octal that is 2 x 8^10, hence the 2 followed by ten zeros.
  const Case cases[] = {
      {255, 16, "ff"},          {-10, 2, "-1010"},        {5, 37, ""},          {5, 1, ""},
      {0, 10, "0"},             {0, 2, "0"},              {35, 36, "z"},        {INT_MAX, 36, "zik0zj"},
      {INT_MIN, 10, "-2147483648"}, {INT_MIN, 8, "-20000000000"}, {-1, 16, "-1"}, {123456789, 10, "123456789"},
  };
  for (const Case& c : cases) {
    // The leading "=" shows that the digits are appended, and that a refused radix leaves the
    // existing text alone.
    StringBuffer b("=");
    b.appendInteger(c.value, c.radix);
    EXPECT_EQ(textOf(b), std::string("=") + c.text) << c.value << " radix " << c.radix;
  }
  struct TwoDigits {
    int value;
    const char* text;
  };
  // Only values below ten get a leading zero; 123 is printed whole rather than cut to two digits.
  for (auto [value, text] : {TwoDigits{5, "05"}, TwoDigits{0, "00"}, TwoDigits{10, "10"}, TwoDigits{59, "59"},
                             TwoDigits{123, "123"}}) {
    StringBuffer b;
    b.appendTwoDigits(value);
    EXPECT_EQ(textOf(b), text);
  }
}

TEST(StringBuffer, Formatter) {
  StringBuffer b;
  b.format("%d%%x%b", 7, 0);
  EXPECT_EQ(textOf(b), "7xf") << "%% prints nothing and takes no argument";

  const char bytes[] = "XYZW";
  // %2 prints at least two digits, so 5 becomes 05. %3 copies three characters from a pointer,
  // leaving out the W. A null %s adds nothing, and %b prints t for any non-zero value, here 9.
  b.format("%2:%2 %3 %c%s%s|%b%d", 5, 30, bytes, 'Q', "hi", static_cast<const char*>(nullptr), 9, -42);
  EXPECT_EQ(textOf(b), "05:30 XYZ Qhi|t-42");

  b.format("a%qb%");  // unknown directive skipped, a final '%' ends the template
  EXPECT_EQ(textOf(b), "ab");
  b.appendFormat("[%d]", 12);
  EXPECT_EQ(textOf(b), "ab[12]");
  b.format(nullptr);
  EXPECT_FALSE(b.isSet()) << "format drops the old text first";

  // Long output grows the buffer through both growth rules.
  std::string longText = repeat('q', 3000);
  b.format("%s-%d", longText.c_str(), 1);
  EXPECT_EQ(textOf(b), longText + "-1");
  expectSound(b);
}

// An independent decoder of %XX and '+'.
std::string decodeUrl(const std::string& encoded, bool plusIsSpace) {
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    // A percent sign is an escape only when two hexadecimal digits follow it inside the text;
    // otherwise it is copied as it stands. The digit checks also keep stoi from throwing. Decoding
    // is a single pass, so a '+' that came from %2B is not turned into a space afterwards.
    if (c == '%' && i + 2 < encoded.size() + 0 && std::isxdigit(static_cast<unsigned char>(encoded[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(encoded[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Python's urllib decoding of the encoded text; empty optional when Python is missing.
bool pythonDecode(const std::string& encoded, bool plusIsSpace, std::string* decoded) {
  // The text travels through a temporary file, which avoids quoting it for the shell. mkstemp
  // replaces the X characters in place, so the path must be a writable array. Once the file
  // exists, each way out of the function removes it.
  char path[] = "/tmp/urlenc-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return false;
  bool written = write(fd, encoded.data(), encoded.size()) == static_cast<ssize_t>(encoded.size());
  close(fd);
  if (!written) {
    unlink(path);
    return false;
  }
  // The plus signs must be replaced before unquoting; the other way round, a literal plus encoded
  // as %2B would also become a space.
  std::string command = std::string("python3 -c \"import sys, urllib.parse; t = open(sys.argv[1]).read(); ") +
                        (plusIsSpace ? "t = t.replace('+', ' '); " : "") +
                        "sys.stdout.buffer.write(urllib.parse.unquote_to_bytes(t))\" " + path + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    unlink(path);
    return false;
  }
  decoded->clear();
  char chunk[512];
  std::size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) decoded->append(chunk, n);
  int status = pclose(pipe);
  unlink(path);
  // popen starts a shell, so a missing python3 does not show as a null pipe but as a non-zero exit
  // status here. The output counts only when this returns true.
  return status == 0;
}

TEST(UrlEncoding, Examples) {
  StringBuffer b;
  // The arguments after the text are the version, whether a space becomes '+' instead of %20, and
  // whether code page conversion is wanted. Only ASCII letters and digits pass unescaped, so even
  // '-' becomes %2D.
  b.appendUrlEncoded("a b-c", 6, true, false);
  EXPECT_EQ(textOf(b), "a+b%2Dc");
  b.clear();
  b.appendUrlEncoded("a b-c", 6, false, false);
  EXPECT_EQ(textOf(b), "a%20b%2Dc");
  b.clear();
  // Conversion is asked for, but version 5 is too low for it, so the byte E9 is escaped unchanged.
  b.appendUrlEncoded("_.*~Az09\xe9", 5, true, true);
  EXPECT_EQ(textOf(b), "%5F%2E%2A%7EAz09%E9");
  b.appendUrlEncoded(nullptr, 6, true, true);
  EXPECT_EQ(textOf(b), "%5F%2E%2A%7EAz09%E9");
}

TEST(UrlEncoding, EveryByteRoundTripsThroughIndependentDecoders) {
  std::string all;
  // Starts at 1 because the encoder takes a zero-terminated text, which a zero byte would cut
  // short.
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  all += " tail with spaces + plus";
  for (bool plus : {true, false}) {
    StringBuffer b;
    b.appendUrlEncoded(all.c_str(), 6, plus, false);
    std::string encoded = textOf(b);
    // Only letters, digits, '+' and %XX with upper-case hexadecimal digits.
    for (std::size_t i = 0; i < encoded.size(); ++i) {
      char c = encoded[i];
      if (c == '%') {
        // Must stop the test on failure, since the loop below reads the two characters after the
        // percent sign.
        ASSERT_LT(i + 2, encoded.size());
        for (char h : {encoded[i + 1], encoded[i + 2]}) {
          EXPECT_TRUE((h >= '0' && h <= '9') || (h >= 'A' && h <= 'F')) << encoded.substr(i, 3);
        }
        i += 2;
      } else {
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || (plus && c == '+')) << c;
      }
    }
    EXPECT_EQ(decodeUrl(encoded, plus), all);
    std::string fromPython;
    if (pythonDecode(encoded, plus, &fromPython)) {
      EXPECT_EQ(fromPython, all) << "Python's urllib disagrees";
    } else {
      // Without a working python3 the test fails instead of quietly losing this cross-check.
      ADD_FAILURE() << "python3 is needed to cross-check the URL encoding";
    }
  }
}

// Upper case in the encoded output is the sign that the converter ran. It changes a duplicate
// because the input is const, and hands the new block back to its caller.
char* upperCaseConverter(const char* text) {
  char* copy = duplicateText(text);
  for (char* p = copy; *p; ++p) *p = asciiToUpper(*p);
  return copy;
}
// A null result reports a failed conversion; the encoder then falls back to the unconverted text.
char* failingConverter(const char*) { return nullptr; }

TEST(UrlEncoding, CodePageConversionFromVersion6WhenAsked) {
  struct Case {
    SystemCodePageConverter converter;
    int version;
    bool convert;
    const char* expected;
  };
  // Conversion needs both a version of at least 6 and the request flag: version 5 with the flag
  // and version 7 without it leave the text in lower case.
  const Case cases[] = {
      {upperCaseConverter, 6, true, "AB+C"}, {upperCaseConverter, 5, true, "ab+c"},
      {upperCaseConverter, 7, false, "ab+c"}, {failingConverter, 6, true, "ab+c"},
      {nullptr, 6, true, "ab+c"},
  };
  for (const Case& c : cases) {
    setSystemCodePageConverter(c.converter);
    StringBuffer b;
    b.appendUrlEncoded("ab c", c.version, true, c.convert);
    EXPECT_EQ(textOf(b), c.expected) << c.version << " " << c.convert;
  }
  // The converter is global; left installed, it would take the place of the system code page in
  // the next test.
  setSystemCodePageConverter(nullptr);
}

// With no converter installed the system code page itself serves.
TEST(UrlEncoding, ConvertsThroughTheSystemCodePage) {
  const int savedPage = systemCodePage();
  struct Case {
    int codePage, version;
    bool convert;
    const char* expected;
  };
  const char* text = "caf\xC3\xA9 \xE2\x82\xAC";  // U+00E9 and U+20AC in UTF-8
  // Code page 1252 holds both characters as single bytes, E9 and 80, so conversion gives %E9 and
  // %80. Without it, the two and three UTF-8 bytes are escaped one by one.
  const Case cases[] = {
      {1252, 6, true, "caf%E9+%80"},
      {1252, 5, true, "caf%C3%A9+%E2%82%AC"},
      {1252, 6, false, "caf%C3%A9+%E2%82%AC"},
      {12345, 6, true, "caf%C3%A9+%E2%82%AC"},  // an unknown page fails: the text as it is
  };
  for (const Case& c : cases) {
    setSystemCodePage(c.codePage);
    StringBuffer b;
    b.appendUrlEncoded(text, c.version, true, c.convert);
    EXPECT_EQ(textOf(b), c.expected) << c.codePage << " v" << c.version << " " << c.convert;
  }
  setSystemCodePage(savedPage);
  StringBuffer empty;
  // Unlike appendText(""), encoding an empty text does not allocate, so the buffer stays unset.
  empty.appendUrlEncoded("", 6, true, true);
  EXPECT_EQ(textOf(empty), "<unset>") << "nothing to append";
}

TEST(StringBuffer, ReadingAndSubstring) {
  StringBuffer b("a\xff\xe9z");
  // Bytes are read as signed: FF gives -1 and E9 gives 233 - 256 = -23. As -1 is thus a real
  // character value, a position outside the text gives NaN instead, and so does the index equal to
  // the length.
  EXPECT_EQ(b.charCodeAt(0), 97.0);
  EXPECT_EQ(b.charCodeAt(1), -1.0);
  EXPECT_EQ(b.charCodeAt(2), -23.0);
  EXPECT_TRUE(std::isnan(b.charCodeAt(-1)));
  EXPECT_TRUE(std::isnan(b.charCodeAt(4)));
  EXPECT_TRUE(std::isnan(StringBuffer().charCodeAt(0)));

  struct Case {
    int start, end;
    const char* text;  // null: unset
  };
  // The end index is inclusive, and -1 stands for the last character: 1..-1 gives "bc" and 0..0
  // gives "a". A range that is reversed or reaches outside the text gives an unset buffer, not an
  // empty or shortened one.
  const Case cases[] = {{1, -1, "bc"}, {0, -1, "abc"}, {0, 0, "a"}, {2, 2, "c"},   {2, 1, nullptr},
                        {3, -1, nullptr}, {-1, 1, nullptr}, {0, 3, nullptr}, {1, -2, nullptr}};
  StringBuffer abc("abc");
  for (const Case& c : cases) {
    StringBuffer part = abc.substring(c.start, c.end);
    EXPECT_EQ(textOf(part), c.text ? c.text : "<unset>") << c.start << ".." << c.end;
    expectSound(part);
  }
  EXPECT_FALSE(StringBuffer("").substring(0, -1).isSet());
  EXPECT_FALSE(StringBuffer().substring(0, -1).isSet());

  // The characters [, @, ` and { sit right beside the letter ranges in ASCII, and C9 is a letter
  // only in some code pages; none of them may change.
  StringBuffer mixed("Hello, WORLD \xc9[@`{");
  mixed.toLowerCase();
  EXPECT_EQ(textOf(mixed), "hello, world \xc9[@`{");
  StringBuffer unset;
  unset.toLowerCase();
  EXPECT_FALSE(unset.isSet());
}

// Texts that lie inside the buffer itself must be copied before the old block goes.
TEST(StringBuffer, SelfAliasingKeepsText) {
  {
    StringBuffer b("abcdefgh");  // capacity 9: doubling must grow
    // The needed size is 8 + 8 + 1 = 17, so the block grows to 273 and the next two appends fit
    // without another growth.
    b.appendText(b.data());
    EXPECT_EQ(textOf(b), "abcdefghabcdefgh");
    b.appendBuffer(b);
    EXPECT_EQ(textOf(b), "abcdefghabcdefghabcdefghabcdefgh");
    // The first copied character lands on the terminator that also ends the source, so a copy that
    // looks for the terminator as it goes would run on. The length has to be fixed beforehand.
    b.appendText(b.data() + 28);  // fits without growth now
    EXPECT_EQ(textOf(b), "abcdefghabcdefghabcdefghabcdefghefgh");
    expectSound(b);
  }
  {
    std::string big = repeat('k', 1500) + "END";
    StringBuffer b(big.c_str());
    b.appendText(b.data() + 1000);
    EXPECT_EQ(textOf(b), big + big.substr(1000));
  }
  {
    StringBuffer b("0123456789");
    b.setText(b.data() + 4);
    EXPECT_EQ(textOf(b), "456789");
    EXPECT_EQ(b.capacity(), 7);
    b.setTextN(b.data() + 1, 3);
    EXPECT_EQ(textOf(b), "567");
    b.assign(b);
    EXPECT_EQ(textOf(b), "567");
    StringBuffer& same = b;
    b = same;
    EXPECT_EQ(textOf(b), "567");
  }
  {
    StringBuffer b("xyz");
    // format drops the old text before it writes, yet both arguments point into it, so the old
    // characters must stay readable until formatting is done.
    b.format("<%s|%s>", b.data(), b.data() + 1);
    EXPECT_EQ(textOf(b), "<xyz|yz>");
    b.appendFormat("%s", b.data());
    EXPECT_EQ(textOf(b), "<xyz|yz><xyz|yz>");
  }
  {
    StringBuffer b;
    // The pattern repeats every three characters and 252 is a multiple of 3, so the last three are
    // "abc". The block is now full, and the second and third characters must still be read
    // correctly after the first has moved the text.
    for (int i = 0; i < 255; ++i) b.appendChar(static_cast<char>('a' + i % 3));
    b.appendThreeChars(b.data() + 252);  // the first of the three grows the block
    EXPECT_EQ(b.capacity(), 512);
    EXPECT_EQ(textOf(b).substr(252), "abcabc");
  }
}

TEST(StringBuffer, AllocationFailureKeepsOldText) {
  StringBuffer b;
  for (int i = 0; i < 255; ++i) b.appendChar('m');
  std::string before = textOf(b);
  {
    // Allocations fail until this scope closes. With 255 characters in a 256-byte block, the
    // appends below need a new block; they must leave text and capacity as they were, whereas
    // setText gives up the old text.
    AllocationFailureScope fail;
    b.appendChar('!');
    EXPECT_EQ(textOf(b), before);
    EXPECT_EQ(b.capacity(), 256);
    b.appendText("more");
    EXPECT_EQ(textOf(b), before);
    b.appendUrlEncoded("x y", 6, true, false);
    EXPECT_EQ(textOf(b), before);
    expectSound(b);
    b.setText("new");
    EXPECT_FALSE(b.isSet()) << "a failed copy leaves the buffer unset";
    expectSound(b);
  }
  b.setText("back");
  EXPECT_EQ(textOf(b), "back");
}

TEST(TextFunctions, CaseTables) {
  EXPECT_EQ(kAsciiToLowerTable[0], 0);
  EXPECT_EQ(kAsciiToUpperTable[0], 0);
  for (int c = 0; c < 256; ++c) {
    int lower = (c >= 'A' && c <= 'Z') ? c + 32 : c;
    int upper = (c >= 'a' && c <= 'z') ? c - 32 : c;
    // The tables hold what to XOR with a character, not the converted character: 'A' is 0x41, its
    // entry in the lower-case table is 0x20, and the result is 0x61. Other characters have entry
    // 0, which also keeps the terminator intact.
    EXPECT_EQ(c ^ kAsciiToLowerTable[c], lower) << c;
    EXPECT_EQ(c ^ kAsciiToUpperTable[c], upper) << c;
    EXPECT_EQ(isAsciiUpper(c), c >= 'A' && c <= 'Z');
    EXPECT_EQ(isAsciiLower(c), c >= 'a' && c <= 'z');
    EXPECT_EQ(isAsciiLetter(c), isAsciiUpper(c) || isAsciiLower(c));
  }
}

int sign(int v) { return (v > 0) - (v < 0); }

TEST(TextFunctions, Comparisons) {
  struct Case {
    const char* a;
    const char* b;
    int compare, compareIgnore;
  };
  // The case-sensitive order uses signed characters and the case-blind one unsigned, so "\x80"
  // sorts before "a" in the first and after it in the second. "[" (91) stays below "a" (97)
  // without case, which shows that letters fold to lower case; folded to upper case, "A" (65)
  // would come first.
  const Case cases[] = {
      {"abc", "abc", 0, 0},   {"ab", "AC", 1, -1},      {"abc", "ABC", 1, 0},   {"ab", "abc", -1, -1},
      {"\x80", "a", -1, 1},   {"[", "a", -1, -1},       {"", "", 0, 0},         {"Zeta", "alpha", -1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(compareTexts(c.a, c.b)), c.compare) << c.a << " " << c.b;
    EXPECT_EQ(sign(compareIgnoreCase(c.a, c.b)), c.compareIgnore) << c.a << " " << c.b;
    EXPECT_EQ(equalsIgnoreCase(c.a, c.b), c.compareIgnore == 0);
    EXPECT_EQ(textsEqual(c.a, c.b, true), c.compare == 0);
    EXPECT_EQ(textsEqual(c.a, c.b, false), c.compareIgnore == 0);
  }
  // The result is the plain difference of the first unequal characters: -128 - 97 = -225 signed,
  // and 128 - 97 = 31 unsigned.
  EXPECT_EQ(compareTexts("\x80", "a"), -128 - 'a');
  EXPECT_EQ(compareIgnoreCase("\x80", "a"), 128 - 'a');
  EXPECT_EQ(compareTextsN("abcX", "abcY", 3), 0);
  EXPECT_LT(compareTextsN("abcX", "abcY", 4), 0);
  EXPECT_EQ(compareTextsN("a", "b", 0), 0);
  EXPECT_EQ(compareTextsN("ab", "ab", 10), 0);
  EXPECT_FALSE(equalsIgnoreCase(nullptr, "a"));
  EXPECT_FALSE(textsEqual("a", nullptr, true));
}

TEST(TextFunctions, PrefixesAndSearch) {
  const char* text = "ABC:def";
  EXPECT_EQ(skipPrefixIgnoreCase(text, "abc:"), text + 4);
  EXPECT_EQ(skipPrefixIgnoreCase(text, "abc"), text + 3);
  EXPECT_EQ(skipPrefix(text, "abc"), nullptr);
  EXPECT_EQ(skipPrefix(text, "ABC"), text + 3);
  EXPECT_EQ(skipPrefix(text, ""), text);
  EXPECT_EQ(skipPrefixIgnoreCase("ab", "abc"), nullptr);
  // These two differ only in bit 0x20, just like a letter pair, so folding by that bit alone would
  // wrongly match them.
  EXPECT_EQ(skipPrefixIgnoreCase("[", "{"), nullptr) << "only letters fold";
  EXPECT_EQ(skipPrefixIgnoreCase(nullptr, "a"), nullptr);
  EXPECT_EQ(skipPrefix("a", nullptr), nullptr);

  const char* hay = "one,two,three";
  EXPECT_EQ(findChar(hay, ','), hay + 3);
  EXPECT_EQ(findChar(hay, 'x'), nullptr);
  // Looking for the terminator finds nothing, unlike strchr, which would return the end of the
  // text.
  EXPECT_EQ(findChar(hay, '\0'), nullptr);
  EXPECT_EQ(findText(hay, "two"), hay + 4);
  EXPECT_EQ(findText(hay, "three"), hay + 8);
  EXPECT_EQ(findText(hay, "threes"), nullptr);
  EXPECT_EQ(findText(hay, ""), hay);
  EXPECT_EQ(findText(hay, nullptr), hay);
}

TEST(TextFunctions, NumbersAndDigits) {
  struct Case {
    const char* text;
    int value;
  };
  // Parsing stops at the first non-digit and accepts a leading minus, but no plus sign or space.
  // Overflow wraps modulo 2^32: 2147483648 becomes INT_MIN and 4294967297 becomes 1.
  const Case cases[] = {{"123", 123},         {"-45x", -45},   {"+5", 0},         {" 5", 0},
                        {"", 0},              {"-", 0},        {"007", 7},        {"2147483647", INT_MAX},
                        {"-2147483648", INT_MIN}, {"2147483648", INT_MIN}, {"4294967296", 0}, {"4294967297", 1}};
  for (const Case& c : cases) EXPECT_EQ(parseDecimalInt(c.text), c.value) << c.text;

  // Runs past 15 to show that only the low four bits count: 16 gives '0' again.
  for (int v = 0; v < 64; ++v) {
    char expected[4];
    std::snprintf(expected, sizeof expected, "%X", v & 15);
    EXPECT_EQ(hexDigitChar(v), expected[0]);
  }
  for (int c = -1; c < 256; ++c) {
    int expected = -1;
    if (c >= 0 && std::isxdigit(c)) expected = static_cast<int>(std::strtol(std::string(1, static_cast<char>(c)).c_str(), nullptr, 16));
    EXPECT_EQ(hexDigitValue(c), expected) << c;
  }
}

TEST(TextFunctions, CopiesAndNewTexts) {
  char dst[8];
  std::memset(dst, '#', sizeof dst);
  copyPadded(dst, "abc", 6);
  EXPECT_EQ(std::memcmp(dst, "abc\0\0\0##", 8), 0);
  // A source that fills the count gets no terminator. The two zeros after "abcd" are left over
  // from the call above, and the # bytes show that nothing is written past the count.
  copyPadded(dst, "abcdefgh", 4);
  EXPECT_EQ(std::memcmp(dst, "abcd\0\0##", 8), 0);

  char area[] = "0123456789";
  // Copying upwards from the first byte would overwrite source bytes before they are read and give
  // "0101010789". The second move overlaps the other way, with the destination below the source.
  moveBytes(area + 2, area, 5);  // destination above and inside the source
  EXPECT_STREQ(area, "0101234789");
  moveBytes(area, area + 3, 4);
  EXPECT_STREQ(area, "1234234789");

  // The duplicating and joining functions return new blocks that the caller owns and releases with
  // freeMemory. They return null for null input, and duplicateText also does so when allocation
  // fails.
  char* copy = duplicateText("hello");
  EXPECT_STREQ(copy, "hello");
  freeMemory(copy);
  char* part = duplicateTextN("hello", 3);
  EXPECT_STREQ(part, "hel");
  freeMemory(part);
  EXPECT_EQ(duplicateText(nullptr), nullptr);
  EXPECT_EQ(duplicateTextN(nullptr, 3), nullptr);
  char* joined = concatTexts("ab", "cd");
  EXPECT_STREQ(joined, "abcd");
  freeMemory(joined);
  EXPECT_EQ(concatTexts("a", nullptr), nullptr);
  EXPECT_EQ(concatTexts(nullptr, "a"), nullptr);
  {
    AllocationFailureScope fail;
    EXPECT_EQ(duplicateText("x"), nullptr);
  }
}

}  // namespace
