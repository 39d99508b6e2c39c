#include "core/foundation/hash_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "core/foundation/memory.h"

namespace {

// Counts entry records out and back; can be told to run dry.
class CountingEntryPool : public HashEntryPool {
 public:
  ~CountingEntryPool() { EXPECT_TRUE(out.empty()) << "entry records not returned"; }
  HashEntry* takeEntry() override {
    if (limit >= 0 && static_cast<int>(out.size()) >= limit) return nullptr;
    auto* e = new HashEntry{};
    out.insert(e);
    return e;
  }
  void returnEntry(HashEntry* e) override {
    EXPECT_EQ(out.erase(e), 1u) << "entry returned twice or foreign";
    delete e;
  }
  std::set<HashEntry*> out;
  int limit = -1;
};

// Records every release; hashing and equality stay the base ones.
class RecordingTable : public HashTable {
 public:
  ~RecordingTable() override { clear(); }
  void releaseEntry(uintptr_t key, uintptr_t value) override { released.emplace_back(key, value); }
  std::vector<std::pair<uintptr_t, uintptr_t>> released;
};

void collect(uintptr_t value, void* user) { static_cast<std::vector<uintptr_t>*>(user)->push_back(value); }

std::vector<uintptr_t> valuesInOrder(HashTable& table) {
  std::vector<uintptr_t> values;
  table.forEach(collect, &values);
  return values;
}

TEST(HashTable, DoublesWhenHalfFull) {
  struct Case {
    int buckets;
    int firstGrowthAt;   // the insert that doubles the table
    int secondGrowthAt;
  };
  // count >= size / 2 with integer division.
  const Case cases[] = {{15, 7, 15}, {127, 63, 127}, {512, 256, 512}, {1, 1, 2}};
  for (const Case& c : cases) {
    CountingEntryPool pool;
    HashTable table;
    ASSERT_TRUE(table.init(&pool, c.buckets));
    for (int i = 1; i <= c.secondGrowthAt; ++i) {
      int before = table.size();
      ASSERT_TRUE(table.insert(static_cast<uintptr_t>(i) * 7919, i));
      int expected = i < c.firstGrowthAt ? c.buckets : i < c.secondGrowthAt ? 2 * c.buckets : 4 * c.buckets;
      ASSERT_EQ(table.size(), expected) << c.buckets << " buckets, insert " << i << " (was " << before << ")";
    }
    EXPECT_EQ(table.count(), c.secondGrowthAt);
    for (int i = 1; i <= c.secondGrowthAt; ++i) {
      uintptr_t v = 0;
      ASSERT_TRUE(table.find(static_cast<uintptr_t>(i) * 7919, &v)) << i;
      EXPECT_EQ(v, static_cast<uintptr_t>(i));
    }
    table.clear();
  }
}

TEST(HashTable, ReplacingReleasesTheOldPairOnce) {
  CountingEntryPool pool;
  RecordingTable table;
  ASSERT_TRUE(table.init(&pool, 15));
  ASSERT_TRUE(table.insert(42, 100));
  ASSERT_TRUE(table.insert(57, 200));
  ASSERT_TRUE(table.insert(42, 101));
  EXPECT_EQ(table.count(), 2);
  EXPECT_EQ(pool.out.size(), 2u);
  ASSERT_EQ(table.released.size(), 1u);
  EXPECT_EQ(table.released[0], std::make_pair(uintptr_t{42}, uintptr_t{100}));
  uintptr_t v = 0;
  ASSERT_TRUE(table.find(42, &v));
  EXPECT_EQ(v, 101u);
}

TEST(HashTable, RemoveAndClearReleaseEachEntryOnce) {
  CountingEntryPool pool;
  RecordingTable table;
  ASSERT_TRUE(table.init(&pool, 15));
  for (uintptr_t k = 1; k <= 10; ++k) ASSERT_TRUE(table.insert(k, k * 10));

  EXPECT_FALSE(table.remove(99));  // missing: nothing changes
  EXPECT_EQ(table.count(), 10);
  EXPECT_TRUE(table.released.empty());

  EXPECT_TRUE(table.remove(4));
  EXPECT_FALSE(table.remove(4));
  EXPECT_EQ(table.count(), 9);
  EXPECT_EQ(pool.out.size(), 9u);
  ASSERT_EQ(table.released.size(), 1u);
  EXPECT_EQ(table.released[0], std::make_pair(uintptr_t{4}, uintptr_t{40}));
  EXPECT_FALSE(table.find(4, nullptr));

  table.released.clear();
  table.clear();
  EXPECT_EQ(table.count(), 0);
  EXPECT_TRUE(pool.out.empty());
  std::set<std::pair<uintptr_t, uintptr_t>> seen(table.released.begin(), table.released.end());
  EXPECT_EQ(table.released.size(), 9u);
  EXPECT_EQ(seen.size(), 9u);
  EXPECT_EQ(seen.count({4, 40}), 0u);

  table.released.clear();
  table.clear();  // empty: nothing released
  EXPECT_TRUE(table.released.empty());

  // The table stays usable after a clear.
  EXPECT_TRUE(table.insert(5, 6));
  EXPECT_TRUE(table.find(5, nullptr));
}

TEST(HashTable, DisposeSkipsTheReleaseOperation) {
  CountingEntryPool pool;
  RecordingTable table;
  ASSERT_TRUE(table.init(&pool, 15));
  table.insert(1, 2);
  table.insert(3, 4);
  table.dispose();
  EXPECT_TRUE(table.released.empty());
  EXPECT_TRUE(pool.out.empty());
  EXPECT_EQ(table.size(), 0);
  EXPECT_FALSE(table.insert(5, 6));  // no buckets any more
}

TEST(HashTable, WalksBucketsInOrderNewestFirstAndGrowthReversesChains) {
  CountingEntryPool pool;
  HashTable table;
  ASSERT_TRUE(table.init(&pool, 15));
  // 0, 30, 60 share bucket 0 of both 15 and 30 buckets; 16 sits in bucket 1.
  for (uintptr_t k : {0, 30, 60, 16}) table.insert(k, k);
  EXPECT_EQ(valuesInOrder(table), (std::vector<uintptr_t>{60, 30, 0, 16}));
  // The 7th entry doubles to 30 buckets; moving a chain reverses it.
  for (uintptr_t k : {2, 3, 4}) table.insert(k, k);
  ASSERT_EQ(table.size(), 30);
  EXPECT_EQ(valuesInOrder(table), (std::vector<uintptr_t>{0, 30, 60, 2, 3, 4, 16}));
  table.clear();
}

TEST(HashTable, FailuresAnswerFalse) {
  CountingEntryPool pool;
  HashTable unset;  // never initialised
  EXPECT_FALSE(unset.insert(1, 1));
  EXPECT_FALSE(unset.find(1, nullptr));
  EXPECT_FALSE(unset.remove(1));
  EXPECT_FALSE(unset.grow());
  unset.clear();
  unset.forEach(collect, nullptr);  // must not call collect with null

  HashTable zero;
  EXPECT_FALSE(zero.init(&pool, 0));
  EXPECT_FALSE(zero.insert(1, 1));

  HashTable table;
  ASSERT_TRUE(table.init(&pool, 15));
  pool.limit = 2;
  EXPECT_TRUE(table.insert(1, 1));
  EXPECT_TRUE(table.insert(2, 2));
  EXPECT_FALSE(table.insert(3, 3));  // pool dry
  EXPECT_EQ(table.count(), 2);
  EXPECT_FALSE(table.find(3, nullptr));
  EXPECT_TRUE(table.insert(2, 22));  // a replacement needs no new record
  table.clear();
}

TEST(HashTable, FailedGrowthKeepsTheOldBuckets) {
  CountingEntryPool pool;  // entry records do not come from the system heap
  HashTable table;
  ASSERT_TRUE(table.init(&pool, 15));
  for (uintptr_t k = 1; k <= 6; ++k) ASSERT_TRUE(table.insert(k * 15, k));  // one bucket
  {
    AllocationFailureScope fail;
    EXPECT_TRUE(table.insert(7 * 15, 7)) << "the entry goes in even when doubling fails";
    EXPECT_EQ(table.size(), 15);
    EXPECT_FALSE(table.grow());
    EXPECT_EQ(table.size(), 15);
  }
  EXPECT_EQ(table.count(), 7);
  for (uintptr_t k = 1; k <= 7; ++k) {
    uintptr_t v = 0;
    EXPECT_TRUE(table.find(k * 15, &v)) << k;
    EXPECT_EQ(v, k);
  }
  EXPECT_EQ(valuesInOrder(table), (std::vector<uintptr_t>{7, 6, 5, 4, 3, 2, 1}));
  // The next insert doubles as soon as memory is back.
  ASSERT_TRUE(table.insert(1000, 0));
  EXPECT_EQ(table.size(), 30);
  EXPECT_EQ(table.count(), 8);
  table.clear();
}

TEST(HashTable, PointerKeysKeepTheirFullWidth) {
  CountingEntryPool pool;
  HashTable table;
  ASSERT_TRUE(table.init(&pool, 15));
  uintptr_t low = 0x1234;
  uintptr_t high = sizeof(uintptr_t) == 8 ? (uintptr_t{1} << 40 | 0x1234) : 0x81234;
  ASSERT_TRUE(table.insert(low, 1));
  ASSERT_TRUE(table.insert(high, 2));
  uintptr_t v = 0;
  ASSERT_TRUE(table.find(high, &v));
  EXPECT_EQ(v, 2u);
  ASSERT_TRUE(table.find(low, &v));
  EXPECT_EQ(v, 1u);
  table.clear();
}

uintptr_t key(const char* text) { return reinterpret_cast<uintptr_t>(text); }

TEST(StringHashTable, HashFoldsAsciiLettersOnly) {
  // h = (h << 4) ^ (h >> 28) ^ upper(c)
  EXPECT_EQ(hashTextKey(""), 0u);
  EXPECT_EQ(hashTextKey("a"), 0x41u);
  EXPECT_EQ(hashTextKey("ab"), (0x41u << 4) ^ 0x42u);
  uint32_t h = 0;
  const char* longText = "abcdefghijklmnop_0123";
  for (const char* p = longText; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 'a' && c <= 'z') c -= 32;
    h = (h << 4) ^ (h >> 28) ^ c;
  }
  EXPECT_EQ(hashTextKey(longText), h);
  EXPECT_EQ(hashTextKey("Font"), hashTextKey("FONT"));
  EXPECT_NE(hashTextKey("\xe9t\xe9"), hashTextKey("\xc9T\xc9"));  // bytes above 127 are not letters
  EXPECT_NE(hashTextKey("`{"), hashTextKey("@["));                // just outside a..z: not folded
}

TEST(StringHashTable, CaseRuleFollowsTheFlag) {
  CountingEntryPool pool;
  StringHashTable table;
  ASSERT_TRUE(table.init(&pool, 15));

  table.insert(key("Font"), 1);
  table.insert(key("FONT"), 2);  // ignoring case: the same key
  EXPECT_EQ(table.count(), 1);
  uintptr_t v = 0;
  ASSERT_TRUE(table.find(key("font"), &v));
  EXPECT_EQ(v, 2u);
  EXPECT_FALSE(table.find(key("Fon"), nullptr));
  EXPECT_FALSE(table.find(key("Fonts"), nullptr));
  EXPECT_FALSE(table.find(key("_ont"), nullptr));  // not a letter: no folding
  table.clear();

  table.changeFlags(kStringHashCaseSensitive, 1);
  table.insert(key("Font"), 1);
  table.insert(key("FONT"), 2);
  EXPECT_EQ(table.count(), 2);
  // Both in one bucket: the walk shows them together, newest first.
  EXPECT_EQ(valuesInOrder(table), (std::vector<uintptr_t>{2, 1}));
  ASSERT_TRUE(table.find(key("Font"), &v));
  EXPECT_EQ(v, 1u);
  EXPECT_FALSE(table.find(key("font"), nullptr));

  // Switching the rule later makes lookups fold again.
  table.changeFlags(kStringHashCaseSensitive, 0);
  EXPECT_TRUE(table.find(key("font"), nullptr));
  EXPECT_EQ(table.flags, 0u);
  EXPECT_FALSE(table.find(0, nullptr));  // a null key equals nothing
  table.clear();
}

// Records which key pointers the string release frees.
class OwningTable : public StringHashTable {
 public:
  void releaseEntry(uintptr_t k, uintptr_t value) override {
    freedKeys.push_back(k);
    StringHashTable::releaseEntry(k, value);
  }
  ~OwningTable() override { clear(); }
  std::vector<uintptr_t> freedKeys;
};

char* ownedText(const char* text) {
  auto* copy = static_cast<char*>(allocateMemory(std::strlen(text) + 1));
  std::strcpy(copy, text);
  return copy;
}

TEST(StringHashTable, OwnedKeysAreFreedOnceWhenTheyLeave) {
  CountingEntryPool pool;
  OwningTable table;
  ASSERT_TRUE(table.init(&pool, 15));
  table.flags = kStringHashOwnsKeys;

  char* first = ownedText("Alpha");
  char* second = ownedText("ALPHA");
  table.insert(key(first), 1);
  table.insert(key(second), 2);  // replaces: the stored key goes, the passed one stays
  ASSERT_EQ(table.freedKeys, std::vector<uintptr_t>{key(first)});
  EXPECT_EQ(table.count(), 1);

  table.insert(key(ownedText("beta")), 3);
  table.insert(key(ownedText("gamma")), 4);
  char probe[] = "BETA";
  EXPECT_TRUE(table.remove(key(probe)));
  ASSERT_EQ(table.freedKeys.size(), 2u);
  EXPECT_NE(table.freedKeys[1], key(probe));

  table.clear();  // frees "ALPHA" and "gamma"; ASan catches a double or wrong free
  EXPECT_EQ(table.freedKeys.size(), 4u);
  EXPECT_EQ(table.count(), 0);
}

// Records every release, as a table whose entries own their values would see them.
class ReleasingStringTable : public StringHashTable {
 public:
  void releaseEntry(uintptr_t k, uintptr_t value) override {
    released.emplace_back(k, value);
    StringHashTable::releaseEntry(k, value);
  }
  ~ReleasingStringTable() override { clear(); }
  std::vector<std::pair<uintptr_t, uintptr_t>> released;
};

// Small texts come from the allocator's first pool; a free there shows in its count.
int smallBlocksInUse() { return processAllocator().classPool(0).blocksInUse(); }

TEST(StringHashTable, StoringTheSameKeyAgainReleasesTheOldValueAndKeepsTheKey) {
  for (uint32_t flags : {kStringHashOwnsKeys, 0u}) {
    SCOPED_TRACE(testing::Message() << "flags " << flags);
    CountingEntryPool pool;
    ReleasingStringTable table;
    ASSERT_TRUE(table.init(&pool, 15));
    table.flags = flags;

    char* stored = ownedText("Alpha");
    ASSERT_TRUE(table.insert(key(stored), 1));
    const int blocks = smallBlocksInUse();
    ASSERT_TRUE(table.insert(key(stored), 2));  // the stored pointer itself
    using Pairs = std::vector<std::pair<uintptr_t, uintptr_t>>;
    EXPECT_EQ(table.released, (Pairs{{key(stored), 1}})) << "the old value must be released once";
#if !PLAYER_SYSTEM_MALLOC
    EXPECT_EQ(smallBlocksInUse(), blocks) << "the key still in the table was freed";
#endif
    EXPECT_EQ(table.count(), 1);
    uintptr_t v = 0;
    char probe[] = "alpha";
    ASSERT_TRUE(table.find(key(probe), &v));  // reads the stored key's text
    EXPECT_EQ(v, 2u);

    table.clear();  // the key leaves now: an owned one is freed, once
    EXPECT_EQ(table.released, (Pairs{{key(stored), 1}, {key(stored), 2}}));
#if !PLAYER_SYSTEM_MALLOC
    EXPECT_EQ(smallBlocksInUse(), flags ? blocks - 1 : blocks);
#endif
    if (!flags) freeMemory(stored);
  }
}

TEST(StringHashTable, DestructorFreesOwnedKeys) {
  CountingEntryPool pool;  // checks every record came back
  {
    StringHashTable table;
    ASSERT_TRUE(table.init(&pool, 15));
    table.flags = kStringHashOwnsKeys | kStringHashCaseSensitive;
    for (const char* t : {"one", "two", "three", "four", "five", "six", "seven", "eight"}) {
      ASSERT_TRUE(table.insert(key(ownedText(t)), 0));
    }
    EXPECT_EQ(table.size(), 30);
  }  // leak checking under ASan shows any key left behind
  EXPECT_TRUE(pool.out.empty());
}

}  // namespace
