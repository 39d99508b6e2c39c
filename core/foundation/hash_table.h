#pragma once
#include <cstdint>

// Chained hash tables with virtual key operations. Keys and values are
// pointer-sized so that either may carry a pointer.

struct HashEntry {
  HashEntry* next;
  uintptr_t key;
  uintptr_t value;
};

// Where a table's entry records come from and go back to. The CoreContext
// serves them from its locked pool of small blocks, so a table may be filled on
// one thread and emptied on another.
class HashEntryPool {
 public:
  virtual HashEntry* takeEntry() = 0;  // null when none can be had
  virtual void returnEntry(HashEntry* entry) = 0;

 protected:
  ~HashEntryPool() = default;
};

// No lock of its own: one thread at a time uses a table.
class HashTable {
 public:
  using ForEachFunction = void (*)(uintptr_t value, void* userData);

  HashTable() = default;
  virtual ~HashTable();  // disposes the table
  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;

  // The key operations. The base treats keys as plain integers or pointers.
  virtual uint32_t hashKey(uintptr_t key);
  virtual bool keysEqual(uintptr_t storedKey, uintptr_t key);
  // Called once for each entry that leaves the table (replaced, removed, cleared).
  virtual void releaseEntry(uintptr_t key, uintptr_t value);
  // Called when insert replaces an entry's key and value with newKey and a new value;
  // the base releases the old pair.
  virtual void releaseReplaced(uintptr_t oldKey, uintptr_t oldValue, uintptr_t newKey);

  // bucketCount zeroed heads; on failure the table stays unusable (every later
  // operation does nothing and answers false). Answers whether the heads were had.
  bool init(HashEntryPool* owner, int bucketCount);

  // An existing equal key is replaced in place (its old key and value released).
  // The table doubles once it is half full. False when no entry could be had.
  bool insert(uintptr_t key, uintptr_t value);
  bool find(uintptr_t key, uintptr_t* value);
  bool remove(uintptr_t key);

  // Bucket by bucket from the first, along each chain. The function may not
  // remove the entry it is given.
  void forEach(ForEachFunction function, void* userData);

  // Releases every entry and returns its record to the pool.
  void clear();
  // Empties the table without the release operation, then frees the buckets.
  // Tables whose entries need releasing clear themselves first.
  void dispose();
  // Doubles the bucket count; false (the old buckets kept) when the new array
  // cannot be had.
  bool grow();

  int count() const { return count_; }
  int size() const { return size_; }
  HashEntryPool* owner() const { return owner_; }

 private:
  void empty(bool release);

  HashEntry** buckets_ = nullptr;
  int count_ = 0;
  int size_ = 0;
  HashEntryPool* owner_ = nullptr;
};

// Flag bits of a StringHashTable.
constexpr uint32_t kStringHashCaseSensitive = 1;
constexpr uint32_t kStringHashOwnsKeys = 2;  // keys are freed (freeMemory) on release

// Keys are NUL-terminated 8-bit texts (passed as uintptr_t). Letter case is
// folded by ASCII only; keys hash alike whatever the flags.
class StringHashTable : public HashTable {
 public:
  StringHashTable() = default;
  // Releases its entries so that owned keys are freed.
  ~StringHashTable() override;

  uint32_t hashKey(uintptr_t key) override;
  bool keysEqual(uintptr_t storedKey, uintptr_t key) override;
  void releaseEntry(uintptr_t key, uintptr_t value) override;
  // The old pair is released as usual, but the very key pointer stored again stays
  // in the table, so it is not freed.
  void releaseReplaced(uintptr_t oldKey, uintptr_t oldValue, uintptr_t newKey) override;

  // Sets (on nonzero) or clears the given flag bits.
  void changeFlags(uint32_t bits, int on);

  uint32_t flags = 0;

 private:
  uintptr_t keyStaying_ = 0;  // set while a replaced entry keeps its key pointer
};

// The string operations on their own, for tables keyed by text in other ways.
uint32_t hashTextKey(const char* text);
