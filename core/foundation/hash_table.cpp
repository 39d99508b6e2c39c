/*
 * Keeps key/value pairs in chains hung from a bucket array, with the bucket chosen as hashKey
 * modulo the bucket count. Entry records are borrowed from the owner pool and handed back on
 * removal, while the bucket array itself comes from allocateMemory. init has to succeed before
 * entries can be stored; insert then drives grow as the count rises. Hashing, comparison and
 * release go through virtual methods, which lets StringHashTable reuse the same chains for text
 * keys it may own.
 */
#include "core/foundation/hash_table.h"

#include <cstring>

#include "core/foundation/memory.h"
#include "core/foundation/text_functions.h"

namespace {

HashEntry** allocateBuckets(int count) {
  auto* heads = static_cast<HashEntry**>(allocateMemory(sizeof(HashEntry*) * static_cast<size_t>(count)));
  if (heads) std::memset(heads, 0, sizeof(HashEntry*) * static_cast<size_t>(count));
  return heads;
}

}  // namespace

// By now a subclass's overrides are out of reach, so entries are dropped without the release
// operation; subclasses that own something clear in their own destructor.
HashTable::~HashTable() { dispose(); }

uint32_t HashTable::hashKey(uintptr_t key) {
  // The key itself; the upper half of a 64-bit key is folded in so that
  // pointer keys do not collide on their low words alone.
  uint64_t wide = key;
  // For example, 0x100000010 hashes to 0x10 ^ 0x1 = 0x11.
  return static_cast<uint32_t>(wide ^ (wide >> 32));
}

bool HashTable::keysEqual(uintptr_t storedKey, uintptr_t key) { return storedKey == key; }

void HashTable::releaseEntry(uintptr_t, uintptr_t) {}

void HashTable::releaseReplaced(uintptr_t oldKey, uintptr_t oldValue, uintptr_t) { releaseEntry(oldKey, oldValue); }

bool HashTable::init(HashEntryPool* owner, int bucketCount) {
  owner_ = owner;
  count_ = 0;
  buckets_ = bucketCount > 0 ? allocateBuckets(bucketCount) : nullptr;
  size_ = buckets_ ? bucketCount : 0;
  return buckets_ != nullptr;
}

bool HashTable::insert(uintptr_t key, uintptr_t value) {
  if (!buckets_) return false;
  HashEntry** head = &buckets_[hashKey(key) % static_cast<uint32_t>(size_)];
  HashEntry* entry = *head;
  while (entry && !keysEqual(entry->key, key)) entry = entry->next;
  if (entry) {
    // The old pair goes first, while the entry still holds it. The key is then overwritten as
    // well, since the release may have freed the old one.
    releaseReplaced(entry->key, entry->value, key);
    entry->key = key;
    entry->value = value;
  } else {
    entry = owner_ ? owner_->takeEntry() : nullptr;
    if (!entry) return false;
    entry->next = *head;
    entry->key = key;
    entry->value = value;
    *head = entry;
    ++count_;
  }
  // With 8 buckets the fourth entry triggers doubling to 16. A failed grow is ignored: the pair is
  // already stored and the chains merely get longer.
  if (count_ >= size_ / 2) grow();
  return true;
}

bool HashTable::find(uintptr_t key, uintptr_t* value) {
  if (!buckets_) return false;
  for (HashEntry* entry = buckets_[hashKey(key) % static_cast<uint32_t>(size_)]; entry; entry = entry->next) {
    if (keysEqual(entry->key, key)) {
      if (value) *value = entry->value;
      return true;
    }
  }
  return false;
}

bool HashTable::remove(uintptr_t key) {
  if (!buckets_) return false;
  // link addresses the pointer that leads to the entry, so a bucket head and a mid-chain entry are
  // unlinked by the same assignment.
  HashEntry** link = &buckets_[hashKey(key) % static_cast<uint32_t>(size_)];
  while (*link && !keysEqual((*link)->key, key)) link = &(*link)->next;
  HashEntry* entry = *link;
  if (!entry) return false;
  *link = entry->next;
  releaseEntry(entry->key, entry->value);
  owner_->returnEntry(entry);
  --count_;
  return true;
}

void HashTable::forEach(ForEachFunction function, void* userData) {
  if (!buckets_ || count_ == 0) return;
  for (int i = 0; i < size_; ++i) {
    // The next pointer is read after the call returns, so the entry must still be intact then.
    for (HashEntry* entry = buckets_[i]; entry; entry = entry->next) function(entry->value, userData);
  }
}

void HashTable::empty(bool release) {
  if (!buckets_ || count_ == 0) return;
  for (int i = 0; i < size_; ++i) {
    while (HashEntry* entry = buckets_[i]) {
      // The head moves on before the record goes back to the pool, after which its next field
      // can't be relied on.
      buckets_[i] = entry->next;
      if (release) releaseEntry(entry->key, entry->value);
      owner_->returnEntry(entry);
    }
  }
  count_ = 0;
}

void HashTable::clear() { empty(true); }

void HashTable::dispose() {
  empty(false);
  freeMemory(buckets_);
  buckets_ = nullptr;
  size_ = 0;
}

bool HashTable::grow() {
  if (!buckets_) return false;
  int newSize = size_ * 2;
  HashEntry** heads = allocateBuckets(newSize);
  if (!heads) return false;
  for (int i = 0; i < size_; ++i) {
    HashEntry* entry = buckets_[i];
    while (entry) {
      HashEntry* next = entry->next;
      // Each key is rehashed because its bucket depends on the size: hash 9 moves from bucket 1 of
      // 8 to bucket 9 of 16. Records are relinked, so nothing is taken from the pool.
      HashEntry** head = &heads[hashKey(entry->key) % static_cast<uint32_t>(newSize)];
      entry->next = *head;
      *head = entry;
      entry = next;
    }
  }
  freeMemory(buckets_);
  buckets_ = heads;
  size_ = newSize;
  return true;
}

// Rotates the hash left by 4 bits, then mixes in the folded byte: "Ab" gives 0x41, then 0x410 ^
// 0x42 = 0x452. Null hashes to 0, like an empty text.
uint32_t hashTextKey(const char* text) {
  uint32_t h = 0;
  if (!text) return h;
  for (auto* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    // c XOR its table entry is its upper-case form: a..z hash as A..Z.
    h = (h << 4) ^ (h >> 28) ^ *p ^ kAsciiToUpperTable[*p];
  }
  return h;
}

// Must clear here, while releaseEntry still resolves to this class and can free owned keys.
StringHashTable::~StringHashTable() { clear(); }

uint32_t StringHashTable::hashKey(uintptr_t key) { return hashTextKey(reinterpret_cast<const char*>(key)); }

bool StringHashTable::keysEqual(uintptr_t storedKey, uintptr_t key) {
  return textsEqual(reinterpret_cast<const char*>(storedKey), reinterpret_cast<const char*>(key),
                    (flags & kStringHashCaseSensitive) != 0);
}

void StringHashTable::releaseEntry(uintptr_t key, uintptr_t) {
  if ((flags & kStringHashOwnsKeys) && key != keyStaying_) freeMemory(reinterpret_cast<void*>(key));
}

void StringHashTable::releaseReplaced(uintptr_t oldKey, uintptr_t oldValue, uintptr_t newKey) {
  // A subclass's release still sees the old value go.
  keyStaying_ = oldKey == newKey ? newKey : 0;
  releaseEntry(oldKey, oldValue);
  // Reset so that a later removal of this key does free it.
  keyStaying_ = 0;
}

// Flags are read at release and comparison time, so a change also governs entries already stored.
void StringHashTable::changeFlags(uint32_t bits, int on) {
  if (on) {
    flags |= bits;
  } else {
    flags &= ~bits;
  }
}
