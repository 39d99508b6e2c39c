/*
 * Checks that equal texts and equal integers intern to one shared record, which the tests prove by
 * comparing pointers rather than characters. A name starts with the reference its caller owns: a
 * NameReference gives it back at the end of its scope, while tests about lifetime hold raw
 * pointers and call release() themselves. Counts are compared with a value read at the start of
 * the test, because the engine already holds its well-known names.
 */
#include <string>
#include <vector>

#include "core/script/interned_name.h"
#include "tests/script/script_fixture.h"

namespace {

using InternedNameTest = ScriptTest;

// A text is an integer name only when it is exactly what the value would be written as, so "12"
// qualifies but "012", "+1" and "1.0" do not. 2147483648 and -2147483649 lie one step outside the
// 32-bit range and stay plain text.
TEST_F(InternedNameTest, CanonicalIntegerTextsBecomeIntegerNames) {
  struct Case {
    const char* text;
    bool integer;
    std::int32_t value;
  } cases[] = {
      {"12", true, 12},
      {"0", true, 0},
      {"-7", true, -7},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"012", false, 0},
      {"-0", false, 0},
      {"1e2", false, 0},
      {"00", false, 0},
      {"+1", false, 0},
      {"1.0", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    NameReference n(name(c.text));
    ASSERT_TRUE(n) << c.text;
    EXPECT_EQ(n.get()->isInteger(), c.integer) << c.text;
    // The value 0 in the text rows is only a filler and must not be compared.
    if (!c.integer) continue;
    EXPECT_EQ(n.get()->integerValue(), c.value) << c.text;
    EXPECT_EQ(n.get()->folded(), n.get());
    // The integer table answers without formatting text.
    NameReference again(internInteger(c.value, &engine));
    EXPECT_EQ(again.get(), n.get()) << c.text;
  }
}

TEST_F(InternedNameTest, InternIntegerMakesTheCanonicalTextOnce) {
  int entries = engine.names.entryCount();
  NameReference fromValue(internInteger(-45, &engine));
  ASSERT_TRUE(fromValue);
  EXPECT_STREQ(fromValue.get()->text, "-45");
  EXPECT_TRUE(fromValue.get()->isInteger());
  NameReference fromText(name("-45"));
  EXPECT_EQ(fromText.get(), fromValue.get());
  // Two references were handed out, but only one record was added.
  EXPECT_EQ(engine.names.entryCount(), entries + 1);
}

TEST_F(InternedNameTest, TwinsFoldAsciiCaseOnly) {
  NameReference upper(name("Abc"));
  NameReference upperAgain(name("Abc"));
  NameReference lower(name("abc"));
  EXPECT_EQ(upper.get(), upperAgain.get());
  // Each of the two name("Abc") calls added one reference to the same record.
  EXPECT_EQ(upper.get()->referenceCount(), 2);
  EXPECT_NE(upper.get(), lower.get());
  EXPECT_EQ(upper.get()->folded(), lower.get());
  EXPECT_EQ(lower.get()->folded(), lower.get());
  EXPECT_EQ(lower.get()->referenceCount(), 2);  // ours and the twin reference of "Abc"

  NameReference mixed(name("X\xc3\x89y"));  // bytes above 127 never fold
  EXPECT_STREQ(mixed.get()->folded()->text, "x\xc3\x89y");
}

TEST_F(InternedNameTest, ReleasingTheLastReferenceRemovesTheName) {
  int entries = engine.names.entryCount();
  int integers = engine.names.integerCount();

  // A raw pointer lets the test choose the moment of the last release.
  InternedName* plain = name("gone");
  EXPECT_EQ(plain->folded(), plain);  // its own twin, not counted
  plain->release();
  EXPECT_EQ(engine.names.entryCount(), entries);

  InternedName* upper = name("GONE");
  upper->folded();
  // "gone" was removed above, so folding "GONE" makes it anew: two entries, the name and its twin.
  EXPECT_EQ(engine.names.entryCount(), entries + 2);
  upper->release();  // takes its twin with it
  EXPECT_EQ(engine.names.entryCount(), entries);

  InternedName* element = name("31");
  EXPECT_EQ(engine.names.integerCount(), integers + 1);
  element->release();
  EXPECT_EQ(engine.names.integerCount(), integers);
  // The integer table must forget the name as well, or it would hand out a freed record.
  EXPECT_EQ(engine.names.findInteger(31), nullptr);
  NameReference again(name("31"));  // a new record, filed again
  EXPECT_TRUE(again.get()->isInteger());
  EXPECT_EQ(engine.names.findInteger(31), again.get());
}

TEST_F(InternedNameTest, TheTableGrowsFrom2048BucketsAndKeepsEveryName) {
  EXPECT_EQ(engine.names.bucketCount(), NameTable::kFirstBucketCount);
  std::vector<InternedName*> held;
  // The names the engine already holds count too, so fewer than 2049 are made here; entry 2049 is
  // the first beyond the 2048 buckets.
  for (int i = 0; engine.names.entryCount() < 2049; ++i) held.push_back(name(("n" + std::to_string(i)).c_str()));
  EXPECT_EQ(engine.names.bucketCount(), 4096);
  for (std::size_t i = 0; i < held.size(); ++i) {
    InternedName* again = name(("n" + std::to_string(i)).c_str());
    EXPECT_EQ(again, held[i]);
    // Gives back only the reference of this lookup; the one in held stays until the loop below.
    again->release();
  }
  for (InternedName* n : held) n->release();
  // The well-known names survive the growth too.
  NameReference length(name(kWellKnownNameTexts[static_cast<int>(WellKnownName::Length)]));
  EXPECT_EQ(length.get(), engine.wellKnown(WellKnownName::Length));
}

TEST_F(InternedNameTest, NoNameWithoutTextOrEngine) {
  EXPECT_EQ(internName(nullptr, &engine), nullptr);
  EXPECT_EQ(internName("a", nullptr), nullptr);
  EXPECT_EQ(internInteger(1, nullptr), nullptr);
  EXPECT_EQ(nameHash(""), 0);
  EXPECT_EQ(nameHash(nullptr), 0);
}

TEST_F(InternedNameTest, WellKnownNamesAreInternedAgainInOrder) {
  InternedName* before = engine.wellKnown(WellKnownName::Prototype);
  EXPECT_STREQ(before->text, kWellKnownNameTexts[static_cast<int>(WellKnownName::Prototype)]);
  NameReference held(before);
  // wellKnown() lends its pointer, while held releases a reference when it ends. This call
  // supplies that reference, and it has to come before the names are interned again.
  before->addReference();
  engine.reinternWellKnownNames();
  EXPECT_EQ(engine.wellKnown(WellKnownName::Prototype), before);  // still held, so the same record
  for (int i = 0; i < kWellKnownNameCount; ++i) {
    EXPECT_STREQ(engine.wellKnownNames[i]->text, kWellKnownNameTexts[i]);
  }
}

}  // namespace
