/*
 * Exercises a UTF-16 string handle that shares a reference-counted record, along with the narrow
 * text and the interned name kept in that record. Copying or dropping a handle does not change the
 * count by itself, so the fixture collects handles in an array and releases them in its
 * destructor. The tests read the record's fields directly to tell a change made in place from one
 * made in a private copy. For the name tests a derived fixture installs a service whose fake names
 * count their references, and removes it when the test ends.
 */
#include "core/foundation/utf16_string.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "core/foundation/code_page.h"
#include "core/foundation/memory.h"
#include "core/foundation/string_buffer.h"

namespace {

// A stand-in for the script engine's interned names (handed out as InternedName
// pointers): counts the references each name holds, so that tests see every name taken
// and released.
struct FakeName {
  explicit FakeName(std::string text) : text(std::move(text)) {}
  std::string text;
  // Starts at 1 for the intern call that creates the name; interning the same text again adds one.
  int references = 1;
};

// Undoes the cast made in FakeNames::intern. It is valid just for pointers that came from there,
// as the object behind them is really a FakeName.
FakeName* fake(InternedName* name) { return reinterpret_cast<FakeName*>(name); }

// Narrow copies belong to the caller and have to go back through freeMemory.
struct Freer {
  void operator()(void* p) const { freeMemory(p); }
};
using Text = std::unique_ptr<char, Freer>;

// Owns the handles a test makes and releases them at the end.
class Utf16StringTest : public testing::Test {
 protected:
  // Done in the destructor so that the handles are released even when a failed ASSERT leaves the
  // test early. Slots that were not used hold unset handles, for which release does nothing.
  ~Utf16StringTest() override {
    for (Utf16String& s : strings_) s.release();
  }

  // Takes over the reference of the handle passed in: the copy in the array is the one released
  // later, so the caller must not release its own. The array does not move, so the returned
  // reference stays valid for the whole test.
  Utf16String& keep(Utf16String s) {
    EXPECT_LT(next_, 64);
    strings_[next_] = s;
    return strings_[next_++];
  }
  Utf16String& fromText(const char* text, int version) {
    Utf16String s;
    s.initFromText(text, version);
    return keep(s);
  }
  Utf16String& fromUnits(const std::u16string& units, int version) {
    Utf16String s;
    s.initFromUtf16(units.c_str(), version);
    return keep(s);
  }
  Utf16String& sharing(const Utf16String& other) {
    Utf16String s;
    s.initShared(other);
    return keep(s);
  }
  // chars() is null for a string without characters, and std::u16string must not be built from
  // null, so null is turned into an empty text.
  static std::u16string units(const Utf16String& s) { return s.chars() ? std::u16string(s.chars()) : u""; }

 private:
  // Limits a test to 64 kept handles. The table in EqualityAndOrder takes two for each of its 11
  // rows and one more after it, 23 in all.
  Utf16String strings_[64];
  int next_ = 0;
};

TEST_F(Utf16StringTest, ConstructionFromTextAndUnits) {
  Utf16String& empty = fromText("", 6);
  ASSERT_TRUE(empty.data);
  EXPECT_EQ(empty.chars(), nullptr);  // an empty text has no characters at all
  EXPECT_EQ(empty.length(), 0);
  EXPECT_TRUE(empty.equals(fromText("", 5)));

  // Version 6 reads the bytes as UTF-8, so the five bytes give four units. At version 5, further
  // down, the same word needs the single byte 0xE9 for its last letter.
  Utf16String& utf8 = fromText("caf\xC3\xA9", 6);
  EXPECT_FALSE(utf8.isLegacy());
  EXPECT_EQ(utf8.data->length, 0);  // counted on first need
  EXPECT_EQ(utf8.length(), 4);
  EXPECT_EQ(utf8.data->length, 4);
  EXPECT_EQ(units(utf8), u"caf\u00E9");

  // A text that decodes to nothing keeps no characters either.
  Utf16String& nothing = fromText("\xE2\x82", 6);
  EXPECT_EQ(nothing.chars(), nullptr);

  Utf16String& legacy = fromText("caf\xE9", 5);
  EXPECT_TRUE(legacy.isLegacy());
  EXPECT_EQ(units(legacy), u"caf\u00E9");

  Utf16String& copied = fromUnits(u"xyz", 7);
  EXPECT_EQ(copied.data->length, 3);  // counted at once
  EXPECT_FALSE(copied.isLegacy());
  EXPECT_EQ(fromUnits(u"", 7).chars(), nullptr);

  Utf16String none;
  none.initFromUtf16(nullptr, 6);
  EXPECT_EQ(none.chars(), nullptr);
  none.release();

  // A handle that was not initialised has no record at all, unlike the empty string above, and
  // still the queries and release have to work on it.
  Utf16String unset;
  EXPECT_EQ(unset.length(), 0);
  EXPECT_EQ(unset.chars(), nullptr);
  EXPECT_FALSE(unset.isLegacy());
  EXPECT_EQ(unset.release(), 0);
  EXPECT_EQ(unset.reserved, 0u);
}

TEST_F(Utf16StringTest, ConstructionFromStringBuffer) {
  StringBuffer buffer("caf\xC3\xA9");
  Utf16String s;
  // The same five bytes are read in two ways: at 6 the pair 0xC3 0xA9 is one unit, at 5 the two
  // bytes become the units U+00C3 and U+00A9.
  s.initFromBuffer(buffer, 6);
  EXPECT_EQ(units(keep(s)), u"caf\u00E9");
  Utf16String legacy;
  legacy.initFromBuffer(buffer, 5);
  EXPECT_EQ(units(keep(legacy)), u"caf\u00C3\u00A9");
  StringBuffer unset;
  Utf16String empty;
  empty.initFromBuffer(unset, 6);
  // The fixture keeps a copy of the handle. The local one still points to the same record and can
  // be read afterwards.
  ASSERT_TRUE(keep(empty).data);
  EXPECT_EQ(empty.chars(), nullptr);
}

TEST_F(Utf16StringTest, LegacyTextUsesTheSystemCodePage) {
  // Saved and restored by hand, so nothing in between may leave the test early: an ASSERT that
  // failed there would leave 932 set for the tests that follow.
  int saved = systemCodePage();
  setSystemCodePage(932);
  Utf16String s;
  s.initFromText("\x82\xA0" "A", 5);
  // In 932 the bytes 0x82 0xA0 are one double-byte character. The legacy string stores them
  // joined, 0x82 << 8 | 0xA0 = 0x82A0, and not as the Unicode value; the narrow copy splits the
  // unit into the same two bytes again.
  EXPECT_EQ(units(s), (std::u16string{0x82A0, u'A'}));
  Text narrow(s.toNarrowCopy());
  EXPECT_STREQ(narrow.get(), "\x82\xA0" "A");
  s.release();
  setSystemCodePage(saved);
}

TEST_F(Utf16StringTest, SharingCountsAndRelease) {
  Utf16String& a = fromText("abc", 6);
  Utf16String& b = sharing(a);
  EXPECT_EQ(a.data, b.data);
  EXPECT_EQ(a.data->referenceCount, 2);

  Utf16String c;
  c.initShared(a);
  // release answers the references that remain: a, b and c made three, so two are left. It also
  // unsets the handle.
  EXPECT_EQ(c.release(), 2);
  EXPECT_EQ(c.data, nullptr);

  Utf16String unsetShare;
  unsetShare.initShared(Utf16String{});
  EXPECT_EQ(unsetShare.data, nullptr);

  // Assigning a handle its own record (or itself) must not free it.
  b.assign(a);
  b.assign(b);
  EXPECT_EQ(a.data->referenceCount, 2);
  EXPECT_EQ(units(b), u"abc");

  Utf16String& d = fromText("other", 6);
  // d gives up its own record and joins that of a, which makes 2 + 1 = 3. Assigning an unset
  // handle takes that reference back and leaves d without a record.
  d.assign(a);
  EXPECT_EQ(a.data->referenceCount, 3);
  d.assign(Utf16String{});
  EXPECT_EQ(d.data, nullptr);
  EXPECT_EQ(a.data->referenceCount, 2);

  // b gets an empty record of its own and leaves the old one to a. Emptying the record in place
  // would wipe the text of a too.
  b.clear();
  ASSERT_TRUE(b.data);
  EXPECT_NE(b.data, a.data);
  EXPECT_EQ(b.data->referenceCount, 1);
  EXPECT_EQ(b.chars(), nullptr);
  EXPECT_EQ(a.data->referenceCount, 1);

  Utf16String adopted;
  adopted.initAdopt(a.data);
  EXPECT_EQ(a.data->referenceCount, 1);  // not counted
  // Two handles now stand on a single counted reference. One has to let go without a release,
  // because the fixture still releases the record through a.
  adopted.data = nullptr;
}

TEST_F(Utf16StringTest, EqualityAndOrder) {
  struct Case {
    const char* a;
    int versionA;
    const char* b;
    int versionB;
    bool equal;
    int order;  // sign of compare
  };
  // The kind of a string matters once a non-ASCII unit occurs. Then equals refuses even identical
  // units, and compare answers a positive value whichever side is the legacy one. Between strings
  // of the same kind the first differing unit decides, or the length if one is the start of the
  // other, except that an empty string sorts last.
  const Case cases[] = {
      {"abc", 6, "abc", 6, true, 0},
      {"abc", 5, "abc", 6, true, 0},            // pure ASCII: the kinds may differ
      {"\xC3\xA9", 6, "\xE9", 5, false, 1},     // same unit U+00E9, different kinds
      {"\xE9", 5, "\xC3\xA9", 6, false, 1},
      {"\xE9", 5, "\xE9", 5, true, 0},
      {"", 6, "a", 6, false, 1},                // the empty string orders last
      {"a", 6, "", 6, false, -1},
      {"", 6, "", 5, true, 0},
      {"a", 6, "b", 6, false, -1},
      {"ab", 6, "a", 6, false, 1},
      {"\xEF\xBF\xBF", 6, "A", 6, false, 1},   // units are unsigned
  };
  for (const Case& c : cases) {
    Utf16String& a = fromText(c.a, c.versionA);
    Utf16String& b = fromText(c.b, c.versionB);
    EXPECT_EQ(a.equals(b), c.equal) << c.a << " / " << c.b;
    int order = a.compare(b);
    // Reduces the result to -1, 0 or 1, since the table holds signs and not differences.
    EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " / " << c.b;
  }
  Utf16String unset;
  Utf16String& a = fromText("a", 6);
  // An unset handle equals nothing, not even itself, while compare gives 0 for it. A 0 from
  // compare is therefore no proof of equality.
  EXPECT_FALSE(a.equals(unset));
  EXPECT_FALSE(unset.equals(unset));
  EXPECT_EQ(a.compare(unset), 0);
  EXPECT_TRUE(a.equals(a));
  EXPECT_EQ(a.compare(a), 0);
}

TEST_F(Utf16StringTest, SubstringAndRangeEquality) {
  Utf16String& five = fromUnits(u"abcde", 6);
  struct Case {
    int start, end;
    const char16_t* expected;
  };
  // The end is exclusive, and -1 stands for the end of the string, so {2, -1} takes units 2 to 4.
  // A start at the length gives an empty part, and so does an end before the start: {4, 2} is not
  // swapped.
  const Case cases[] = {{2, -1, u"cde"}, {3, 3, u""}, {5, 6, u""}, {0, 5, u"abcde"}, {1, 2, u"b"}, {4, 2, u""}};
  for (const Case& c : cases) {
    Utf16String part = five.substring(c.start, c.end);
    // Even an empty part has a record, so a null record does not stand for an empty result here.
    ASSERT_TRUE(part.data);
    EXPECT_EQ(units(part), std::u16string(c.expected)) << c.start << ".." << c.end;
    EXPECT_EQ(part.length(), static_cast<int>(std::u16string(c.expected).size()));
    if (!c.expected[0]) {
      EXPECT_EQ(part.chars(), nullptr);
    }
    // substring hands out a reference of its own. These parts are not passed to keep, so each one
    // is released here.
    part.release();
  }
  Utf16String& legacy = fromText("abcde", 5);
  Utf16String legacyPart = legacy.substring(1, 3);
  EXPECT_TRUE(legacyPart.isLegacy());
  legacyPart.release();

  Utf16String& abcd = fromUnits(u"abcd", 6);
  Utf16String& bc = fromUnits(u"bc", 6);
  Utf16String& empty = fromUnits(u"", 6);
  // Units 1 and 2 of "abcd" are "bc". The range that is one unit longer must fail as well, which
  // catches a comparison that stops at the end of the shorter side.
  EXPECT_TRUE(abcd.rangeEquals(1, 3, bc));
  EXPECT_FALSE(abcd.rangeEquals(1, 4, bc));
  EXPECT_FALSE(abcd.rangeEquals(0, 2, bc));
  EXPECT_TRUE(abcd.rangeEquals(2, 2, empty));  // an empty range equals only the empty string
  EXPECT_FALSE(abcd.rangeEquals(2, 2, bc));
  EXPECT_TRUE(abcd.rangeEquals(2, -1, fromUnits(u"cd", 6)));
  // With a legacy side the equality rule of equals applies.
  Utf16String& legacyWord = fromText("x\xE9y", 5);
  EXPECT_TRUE(legacyWord.rangeEquals(1, 2, fromText("\xE9", 5)));
  EXPECT_FALSE(legacyWord.rangeEquals(1, 2, fromText("\xC3\xA9", 6)));
  // The units inside the range decide: x is ASCII and matches across kinds, although the whole
  // string also holds 0xE9.
  EXPECT_TRUE(legacyWord.rangeEquals(0, 1, fromText("x", 6)));
}

TEST_F(Utf16StringTest, CharCodeAt) {
  Utf16String& legacy = fromText("abc", 5);
  Utf16String& newer = fromText("abc", 6);
  EXPECT_EQ(newer.charCodeAt(1), 98.0);
  // Past the end the kinds differ: a legacy string answers 0 and a newer one NaN, starting with
  // the index equal to the length. A negative index is NaN for both, and an unset handle answers
  // 0.
  EXPECT_EQ(legacy.charCodeAt(5), 0.0);
  EXPECT_TRUE(std::isnan(newer.charCodeAt(5)));
  EXPECT_TRUE(std::isnan(newer.charCodeAt(3)));
  EXPECT_TRUE(std::isnan(legacy.charCodeAt(-1)));
  EXPECT_TRUE(std::isnan(newer.charCodeAt(-1)));
  EXPECT_EQ(fromUnits(u"\uFFFF", 6).charCodeAt(0), 65535.0);
  EXPECT_EQ(Utf16String{}.charCodeAt(0), 0.0);
}

TEST_F(Utf16StringTest, CaseChangeCopiesASharedRecord) {
  Utf16String& a = fromText("hello", 6);
  Utf16String& b = sharing(a);
  // a shares its record with b, so the change needs a private copy first. Each handle ends up with
  // a record that has one reference.
  a.toUpperCase();
  EXPECT_EQ(units(a), u"HELLO");
  EXPECT_EQ(units(b), u"hello");  // the other handle keeps its text
  EXPECT_NE(a.data, b.data);
  EXPECT_EQ(a.data->referenceCount, 1);
  EXPECT_EQ(b.data->referenceCount, 1);
  EXPECT_EQ(a.data->length, 5);

  // A private record changes in place.
  Utf16StringData* record = a.data;
  a.toLowerCase();
  EXPECT_EQ(a.data, record);
  EXPECT_EQ(units(a), u"hello");

  // ASCII units by the ASCII table, everything from the first non-ASCII unit on by the
  // Unicode tables.
  Utf16String& mixed = fromUnits(u"ab\u00E9c", 6);
  mixed.toUpperCase();
  EXPECT_EQ(units(mixed), u"AB\u00C9C");
  // Every unit here maps to a single unit. U+0130 becomes a plain i, where the full Unicode
  // mapping would add a combining dot, so the length stays 4.
  Utf16String& greek = fromUnits(u"X\u03A3Y\u0130", 6);
  greek.toLowerCase();
  EXPECT_EQ(units(greek), u"x\u03C3yi");

  Utf16String& empty = fromText("", 6);
  empty.toUpperCase();
  EXPECT_EQ(empty.chars(), nullptr);
}

TEST_F(Utf16StringTest, AppendMakesANewRecord) {
  Utf16String& a = fromText("ab", 6);
  Utf16String& shared = sharing(a);
  Utf16String& c = fromUnits(u"\u00E9d", 6);
  // a moves to a new record, which leaves shared as the sole holder of the old one: its count
  // falls from 2 to 1 and its text stays.
  a.append(c);
  EXPECT_EQ(units(a), u"ab\u00E9d");
  EXPECT_EQ(a.length(), 4);
  EXPECT_EQ(units(shared), u"ab");
  EXPECT_EQ(shared.data->referenceCount, 1);
  EXPECT_FALSE(a.isLegacy());

  // Source and target are the same string, so its four units must stay readable until the eight
  // units of the result are complete.
  a.append(a);  // appending itself
  EXPECT_EQ(units(a), u"ab\u00E9dab\u00E9d");

  Utf16String& legacy = fromText("x", 5);
  // The units of c are taken over as they are, without a conversion between the kinds.
  legacy.append(c);
  EXPECT_TRUE(legacy.isLegacy());  // the kind of this string is kept
  EXPECT_EQ(units(legacy), u"x\u00E9d");

  // Nothing to append: the record stays.
  Utf16StringData* record = a.data;
  a.append(fromText("", 6));
  a.append(Utf16String{});
  EXPECT_EQ(a.data, record);

  Utf16String& empty = fromText("", 6);
  empty.append(c);
  EXPECT_EQ(units(empty), u"\u00E9d");
}

TEST_F(Utf16StringTest, ALongTextGrowsInPlaceOnlyWhileUnshared) {
  std::string start(64, 'x');
  Utf16String& a = fromText(start.c_str(), 6);
  a.append(fromText("1", 6));  // a new record with room to grow
  Text before(a.toNarrowCopy());  // cached in the record
  Utf16StringData* record = a.data;
  // The record keeps its address while its text grows, so the narrow text cached a moment ago no
  // longer fits. Served again, it would lack the final 2.
  a.append(fromText("2", 6));
  EXPECT_EQ(a.data, record);
  Text after(a.toNarrowCopy());
  EXPECT_EQ(std::string(after.get()), start + "12");  // not the cached text of before
  EXPECT_EQ(a.length(), 66);

  Utf16String& held = sharing(a);
  // held looks at the same record, so even with room to spare the new unit may not be written
  // there. a moves on to 67 units and held stays at 66.
  a.append(fromText("3", 6));
  EXPECT_NE(a.data, record);
  EXPECT_EQ(units(held).size(), 66u);
  EXPECT_EQ(units(a).size(), 67u);
  EXPECT_EQ(units(a).back(), u'3');
}

TEST_F(Utf16StringTest, NarrowCopyIsCachedOnce) {
  Utf16String& s = fromUnits(u"\u20AC\xD83D\xDE00", 6);
  EXPECT_EQ(s.data->narrow, nullptr);
  Text first(s.toNarrowCopy());
  EXPECT_STREQ(first.get(), "\xE2\x82\xAC\xED\xA0\xBD\xED\xB8\x80");
  // Remembered by address: the second call must find this same pointer in the record, which shows
  // that the text was not converted again.
  char* cached = s.data->narrow;
  ASSERT_TRUE(cached);
  Text second(s.toNarrowCopy());
  EXPECT_EQ(s.data->narrow, cached);
  EXPECT_NE(second.get(), cached);  // the caller gets its own copy
  EXPECT_STREQ(second.get(), first.get());

  // Copy on change keeps a duplicate of the cached form; the case change drops it.
  Utf16String& other = sharing(s);
  other.toUpperCase();
  EXPECT_EQ(other.data->narrow, nullptr);
  EXPECT_EQ(s.data->narrow, cached);

  Utf16String& legacy = fromText("\xE9t\xE9", 5);
  Text legacyText(legacy.toNarrowCopy());
  EXPECT_STREQ(legacyText.get(), "\xE9t\xE9");
  // The code-page form is not kept in the record. It depends on a setting that can change between
  // two calls.
  EXPECT_EQ(legacy.data->narrow, nullptr);
  // A string without characters has no narrow copy, so callers get null here and not an empty
  // text.
  EXPECT_EQ(fromText("", 6).toNarrowCopy(), nullptr);
  EXPECT_EQ(Utf16String{}.toNarrowCopy(), nullptr);
}

TEST(IsAsciiUtf16, CountsAndTerminator) {
  // A length of -1 means up to the terminator. With 2 the unit 0x80 at index 2 is not looked at,
  // with 3 it is.
  EXPECT_TRUE(isAsciiUtf16(nullptr, -1));
  EXPECT_TRUE(isAsciiUtf16(u"abc\x7F", -1));
  EXPECT_FALSE(isAsciiUtf16(u"ab\x80", -1));
  EXPECT_TRUE(isAsciiUtf16(u"ab\x80", 2));
  EXPECT_FALSE(isAsciiUtf16(u"ab\x80", 3));
}

// The record keeps one reference of its name; copies and releases move it correctly.
class FakeNames {
 public:
  static InternedName* intern(const char* text, Player* player) {
    // Counts calls and not distinct names, so a test can tell whether a record asked for its name
    // again.
    ++interned;
    lastPlayer = player;
    // operator[] adds an empty slot for a text not seen before, so a null slot marks the first
    // request. It has to be a reference, or the new name would not be stored in the map.
    auto& slot = names[text];
    if (!slot) {
      slot = std::make_unique<FakeName>(text);
    } else {
      ++slot->references;
    }
    return reinterpret_cast<InternedName*>(slot.get());
  }
  static void addReference(InternedName* name) { ++fake(name)->references; }
  // A name stays in the map when its count reaches 0, so a test can still read the count after the
  // last release.
  static void release(InternedName* name) { --fake(name)->references; }

  static inline std::map<std::string, std::unique_ptr<FakeName>> names;
  static inline int interned = 0;
  static inline Player* lastPlayer = nullptr;
};

class InternedNameTest : public Utf16StringTest {
 protected:
  InternedNameTest() {
    // The names and the counter are static and outlive a test, so they are reset before the
    // service is installed.
    FakeNames::names.clear();
    FakeNames::interned = 0;
    setInternedNameService(&service_);
  }
  // Runs before the base destructor releases the kept handles, when the service is already gone.
  // The tests with names therefore release their strings themselves, in the test body.
  ~InternedNameTest() override { setInternedNameService(nullptr); }

  InternedNameService service_{FakeNames::intern, FakeNames::addReference, FakeNames::release};
};

TEST_F(InternedNameTest, NameIsMadeOnceAndReleasedWithTheRecord) {
  // A made-up address, used just to recognise the player that reaches the service. Nothing may
  // read through it.
  auto* player = reinterpret_cast<Player*>(0x1000);
  Utf16String s;
  s.initFromText("caf\xC3\xA9", 6);
  InternedName* name = s.internedName(player);
  ASSERT_TRUE(name);
  EXPECT_EQ(fake(name)->text, "caf\xC3\xA9");
  EXPECT_EQ(FakeNames::lastPlayer, player);
  EXPECT_EQ(s.internedName(player), name);
  EXPECT_EQ(FakeNames::interned, 1);  // made once, then the record's own
  EXPECT_TRUE(s.data->narrow);        // the UTF-8 form is kept for later

  // Copy on change gives the private record its own reference, and the case change
  // drops it again.
  Utf16String t;
  t.initShared(s);
  t.toUpperCase();
  EXPECT_EQ(t.data->name, nullptr);
  // The count goes from 1 for the intern call to 2 while the private copy of t shares the name,
  // and back to 1 once the changed text no longer fits it.
  EXPECT_EQ(fake(name)->references, 1);
  InternedName* upper = t.internedName(player);
  EXPECT_EQ(fake(upper)->text, "CAF\xC3\x89");

  Utf16String u;
  u.initShared(s);
  // The record counts handles, and the name counts the records that hold it. A handle that comes
  // or goes leaves the name alone until the record itself ends.
  EXPECT_EQ(u.release(), 1);
  EXPECT_EQ(fake(name)->references, 1);  // the record lives on
  EXPECT_EQ(s.release(), 0);
  EXPECT_EQ(fake(name)->references, 0);  // the last handle releases the name
  t.release();
  EXPECT_EQ(fake(upper)->references, 0);
}

TEST_F(InternedNameTest, LegacyNamesUseCodePageBytesAndEmptyTextHasNone) {
  Utf16String legacy;
  legacy.initFromText("\xE9t\xE9", 5);
  InternedName* name = legacy.internedName(nullptr);
  ASSERT_TRUE(name);
  EXPECT_EQ(fake(name)->text, "\xE9t\xE9");
  EXPECT_EQ(legacy.data->narrow, nullptr);  // the code-page form was a temporary
  legacy.release();
  EXPECT_EQ(fake(name)->references, 0);

  Utf16String empty;
  empty.initEmpty();
  EXPECT_EQ(empty.internedName(nullptr), nullptr);
  // Still 1, from the legacy name: the empty string did not reach the service.
  EXPECT_EQ(FakeNames::interned, 1);
  empty.release();
}

// Built on the plain fixture, which installs no service. The request then answers null and leaves
// nothing in the record that a release would have to give back.
TEST_F(Utf16StringTest, NoNameServiceLeavesTheSlotEmpty) {
  Utf16String& s = fromText("name", 6);
  EXPECT_EQ(s.internedName(nullptr), nullptr);
  EXPECT_EQ(s.data->name, nullptr);
}

}  // namespace
