/*
 * Turns texts into shared, reference-counted name records, so that equal texts of one engine give
 * the same pointer. A canonical integer text is looked up by value in a hash table, while other
 * texts are hashed into chained buckets, and a miss takes a block from the pool and files a new
 * record. The last release leads to dispose, which takes the record out of its table and returns
 * the block. A case-folded twin is a record of the same table, held by one reference from the name
 * that points at it.
 */
#include "core/script/interned_name.h"

#include <array>
#include <cstring>
#include <new>

#include "core/foundation/memory.h"
#include "core/foundation/number.h"
#include "core/foundation/text_functions.h"
#include "core/player/core_context.h"
#include "core/script/script_engine.h"

namespace {

constexpr std::uint32_t kNamePoolTag = 0x6e6e6e6e;

// A fixed permutation of 0..255 (Fisher-Yates driven by a small linear congruential
// generator), so every byte of a name moves both halves of the hash.
constexpr std::array<std::uint8_t, 256> makeHashPermutation() {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  std::uint32_t seed = 0x2545f491u;
  for (int i = 255; i > 0; --i) {
    seed = seed * 1664525u + 1013904223u;
    // The low bits of such a generator repeat in short cycles, so the index is taken from bit 8
    // up. The remainder keeps j within 0..i, and since entries are only swapped, no byte value is
    // lost or doubled.
    int j = static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(i + 1));
    std::uint8_t x = t[static_cast<std::size_t>(i)];
    t[static_cast<std::size_t>(i)] = t[static_cast<std::size_t>(j)];
    t[static_cast<std::size_t>(j)] = x;
  }
  return t;
}
constexpr std::array<std::uint8_t, 256> kHashPermutation = makeHashPermutation();

// Going through 32 unsigned bits keeps a negative value from being sign-extended: -1 becomes
// 0xffffffff on every pointer size.
std::uintptr_t integerKey(std::int32_t value) {
  return static_cast<std::uintptr_t>(static_cast<std::uint32_t>(value));
}

}  // namespace

// The two halves start one apart and then take the same steps. The text "a" gives h = 0x61 and l =
// 0x62, so 0x6162, which is bucket 354 of 2048. The table's filing depends on this value, so the
// text of a filed name must not change.
std::uint16_t nameHash(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  if (!p || !*p) return 0;
  std::uint8_t h = *p;
  std::uint8_t l = static_cast<std::uint8_t>(*p + 1);
  for (++p; *p; ++p) {
    l = kHashPermutation[l ^ *p];
    h = kHashPermutation[h ^ *p];
  }
  return static_cast<std::uint16_t>(h << 8 | l);
}

// Accepts just the spelling that formatting the value would give back: "007", "-0" and "+5" are
// refused and stay ordinary names, distinct from "7", "0" and "5". The value is written on success
// only.
bool isCanonicalInteger(const char* text, std::int32_t* value) {
  if (!text || !*text) return false;
  if (text[0] == '0') {
    if (text[1] != 0) return false;
    *value = 0;
    return true;
  }
  const char* p = text;
  bool negative = *p == '-';
  if (negative) ++p;
  if (*p < '1' || *p > '9') return false;
  std::int64_t magnitude = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > 2147483648LL) return false;  // beyond either end; stops before overflow
  }
  // The loop lets 2147483648 through for the sake of the lowest value: "-2147483648" is an
  // integer, the same digits without the sign are not.
  if (!negative && magnitude > 2147483647LL) return false;
  *value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

// ---------------------------------------------------------------- InternedName

InternedName::InternedName(const char* source, ScriptEngine* engine)
    : count(kOneReference), text(duplicateText(source)), twin(nullptr), next(nullptr), owner(engine) {}

// The value and the twin share storage, so the flag must be tested before the twin is read as a
// pointer. A name that is its own twin took no reference and must not release one.
InternedName::~InternedName() {
  if (!isInteger() && twin && twin != this) twin->release();
  freeMemory(text);
}

void InternedName::computeFolded() {
  const char* p = text;
  while (*p && !kAsciiToLowerTable[static_cast<unsigned char>(*p)]) ++p;
  if (!*p) {
    twin = this;  // nothing to fold: not counted, so the name still dies with its last holder
    return;
  }
  // When the copy or the twin cannot be made, the twin stays null, folded() answers null, and the
  // next call tries again.
  char* copy = duplicateText(text);
  if (!copy) return;
  for (char* q = copy + (p - text); *q; ++q) *q = asciiToLower(*q);
  twin = internName(copy, owner);
  freeMemory(copy);
}

// remove ends the life of this record, so nothing may touch it afterwards. The integer table is
// cleared first, and only if the value still leads to this very record.
void InternedName::dispose() {
  NameTable& table = owner->names;
  if (isInteger() && table.findInteger(value) == this) table.removeInteger(value);
  table.remove(this);
}

// ---------------------------------------------------------------- NameTable

NameTable::NameTable(ScriptEngine* owner) : owner_(owner) {
  names_.init(static_cast<int>(sizeof(InternedName)), kNamesPerChunk, false, kNamePoolTag);
  if (owner && owner->core) integersReady_ = integers_.init(owner->core, kIntegerBuckets);
}

NameTable::~NameTable() {
  // Names still held elsewhere die with the table; their holders must be gone first.
  for (int i = 0; i < bucketCount_; ++i) {
    // Texts and blocks are given back without running the destructors, which would release twins
    // that this walk may already have returned.
    for (InternedName* name = buckets_[i]; name;) {
      InternedName* next = name->next;
      freeMemory(name->text);
      names_.returnBlock(name);
      name = next;
    }
  }
  integers_.forEach(
      [](std::uintptr_t value, void* pool) {
        auto* name = reinterpret_cast<InternedName*>(value);
        freeMemory(name->text);
        static_cast<BlockPool*>(pool)->returnBlock(name);
      },
      &names_);
  integers_.dispose();
  freeMemory(buckets_);
}

bool NameTable::grow() {
  // Doubling from 2048 reaches 0x40000000 and stops there, since one more step would overflow the
  // int.
  if (bucketCount_ > 0x3fffffff) return false;
  int newCount = bucketCount_ ? bucketCount_ * 2 : kFirstBucketCount;
  auto** heads = static_cast<InternedName**>(allocateMemory(sizeof(InternedName*) * static_cast<std::size_t>(newCount)));
  if (!heads) return false;
  std::memset(heads, 0, sizeof(InternedName*) * static_cast<std::size_t>(newCount));
  // Refiled in chain order so each new chain keeps the order names were made in.
  for (int i = 0; i < bucketCount_; ++i) {
    for (InternedName* name = buckets_[i]; name;) {
      InternedName* next = name->next;
      InternedName** tail = &heads[nameHash(name->text) % static_cast<unsigned>(newCount)];
      while (*tail) tail = &(*tail)->next;
      name->next = nullptr;
      *tail = name;
      name = next;
    }
  }
  freeMemory(buckets_);
  buckets_ = heads;
  bucketCount_ = newCount;
  return true;
}

InternedName* NameTable::intern(const char* text) {
  if (!text) return nullptr;
  std::int32_t value;
  if (integersReady_ && isCanonicalInteger(text, &value)) return internInteger(value, text);
  // Growth has to come before the link is taken, because it rebuilds the chains. If it fails, the
  // old buckets still serve with longer chains.
  if (entryCount_ >= bucketCount_) grow();
  if (bucketCount_ == 0) return nullptr;
  // After a miss, link points at the null that ends the chain, so the new name is appended there
  // without a second walk.
  InternedName** link = &buckets_[nameHash(text) % static_cast<unsigned>(bucketCount_)];
  for (; *link; link = &(*link)->next) {
    if (std::strcmp((*link)->text, text) == 0) {
      (*link)->addReference();
      return *link;
    }
  }
  void* block = names_.takeBlock();
  if (!block) return nullptr;
  auto* name = new (block) InternedName(text, owner_);
  if (!name->text) {
    name->~InternedName();
    names_.returnBlock(block);
    return nullptr;
  }
  *link = name;
  ++entryCount_;
  return name;
}

InternedName* NameTable::internInteger(std::int32_t value, const char* text) {
  if (InternedName* found = findInteger(value)) {
    found->addReference();
    return found;
  }
  if (entryCount_ >= bucketCount_) grow();
  void* block = names_.takeBlock();
  if (!block) return nullptr;
  auto* name = new (block) InternedName(text, owner_);
  // The flag goes in with the value, so that the destructor on the failure path below does not
  // read the number as a twin pointer.
  name->count |= InternedName::kIntegerFlag;
  name->value = value;
  if (!name->text || !fileInteger(name)) {
    name->~InternedName();
    names_.returnBlock(block);
    return nullptr;
  }
  ++entryCount_;
  return name;
}

bool NameTable::remove(InternedName* name) {
  if (name && name->isInteger() && integersReady_) {
    // Integer names live in the integer table only; dispose has taken them out of it.
    --entryCount_;
    name->~InternedName();
    names_.returnBlock(name);
    return true;
  }
  if (!name || bucketCount_ == 0) return false;
  InternedName** link = &buckets_[nameHash(name->text) % static_cast<unsigned>(bucketCount_)];
  while (*link && *link != name) link = &(*link)->next;
  if (!*link) return false;
  *link = name->next;
  --entryCount_;
  name->~InternedName();
  names_.returnBlock(name);
  return true;
}

InternedName* NameTable::findInteger(std::int32_t value) {
  std::uintptr_t found = 0;
  if (!integersReady_ || !integers_.find(integerKey(value), &found)) return nullptr;
  return reinterpret_cast<InternedName*>(found);
}

bool NameTable::fileInteger(InternedName* name) {
  return integersReady_ && integers_.insert(integerKey(name->value), reinterpret_cast<std::uintptr_t>(name));
}

void NameTable::removeInteger(std::int32_t value) {
  if (integersReady_) integers_.remove(integerKey(value));
}

// ---------------------------------------------------------------- interning

InternedName* internName(const char* text, ScriptEngine* engine) {
  if (!text || !engine || !engine->names.hasIntegerTable()) return nullptr;
  return engine->names.intern(text);  // an integer text becomes an integer name
}

InternedName* internInteger(std::int32_t value, ScriptEngine* engine) {
  if (!engine || !engine->names.hasIntegerTable()) return nullptr;
  if (InternedName* found = engine->names.findInteger(value)) {
    found->addReference();
    return found;
  }
  char text[kIntegerTextCapacity];
  writeIntegerText(value, 10, text);
  return engine->names.internInteger(value, text);
}
