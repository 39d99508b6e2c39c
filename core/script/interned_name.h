#pragma once
// Interned names: one record per distinct text and engine, so member lookups compare
// pointers. Names that ignore case compare their case-folded twins; canonical decimal
// integers are flagged and also filed by value, so array elements are found by index
// without formatting text.
#include <cstdint>

#include "core/foundation/block_pool.h"
#include "core/foundation/hash_table.h"

class ScriptEngine;

class InternedName {
 public:
  InternedName(const char* text, ScriptEngine* owner);  // count 2: the caller's reference
  ~InternedName();
  InternedName(const InternedName&) = delete;
  InternedName& operator=(const InternedName&) = delete;

  static constexpr std::uint32_t kIntegerFlag = 1;
  static constexpr std::uint32_t kOneReference = 2;

  bool isInteger() const { return (count & kIntegerFlag) != 0; }
  std::int32_t integerValue() const { return value; }
  // The case-folded twin: an integer name and a name without capitals are their own twin.
  InternedName* folded() {
    if (isInteger()) return this;
    if (!twin) computeFolded();
    return twin;
  }
  void addReference() { count += kOneReference; }
  // Drops one reference; the last one disposes of the name (out of both tables).
  void release() {
    count -= kOneReference;
    if (count < kOneReference) dispose();
  }
  int referenceCount() const { return static_cast<int>(count >> 1); }

  // Bits 1..31: references in steps of 2; bit 0: the integer flag.
  std::uint32_t count;
  char* text;  // own copy, NUL-terminated
  union {
    std::int32_t value;   // with the integer flag
    InternedName* twin;   // otherwise; null until first asked
  };
  InternedName* next;  // the bucket chain
  ScriptEngine* owner;

 private:
  void computeFolded();
  void dispose();
};

// The 16-bit hash of a text (empty: 0), through a fixed byte permutation.
std::uint16_t nameHash(const char* text);
// '0', or an optional '-' then 1..9 and digits, within the 32-bit range.
bool isCanonicalInteger(const char* text, std::int32_t* value);

// The engine's names by text, and its integer names by value.
class NameTable {
 public:
  static constexpr int kFirstBucketCount = 2048;
  static constexpr int kIntegerBuckets = 512;
  static constexpr int kNamesPerChunk = 0xffff;

  explicit NameTable(ScriptEngine* owner);
  ~NameTable();
  NameTable(const NameTable&) = delete;
  NameTable& operator=(const NameTable&) = delete;

  // One reference for the caller; null for a null text or when memory runs out.
  InternedName* intern(const char* text);
  // 2048 buckets the first time, then double; nothing changes when memory runs out.
  bool grow();
  // Canonical integer texts are filed by value only: a large array's element names do
  // not crowd the text buckets, whose hash has 16 bits.
  InternedName* internInteger(std::int32_t value, const char* text);
  // Unlinks and frees the record; false when it is not in the table.
  bool remove(InternedName* name);

  // The integer table: the name of a value, without a reference; null when none.
  InternedName* findInteger(std::int32_t value);
  bool fileInteger(InternedName* name);
  void removeInteger(std::int32_t value);
  bool hasIntegerTable() const { return integersReady_; }

  int bucketCount() const { return bucketCount_; }
  int entryCount() const { return entryCount_; }
  int integerCount() const { return integers_.count(); }

 private:
  int bucketCount_ = 0;
  InternedName** buckets_ = nullptr;
  int entryCount_ = 0;
  ScriptEngine* owner_;
  BlockPool names_;
  HashTable integers_;
  bool integersReady_ = false;
};

// One reference for the caller, or null (no text, no engine or no tables). A new canonical
// integer text becomes an integer name, filed by value.
InternedName* internName(const char* text, ScriptEngine* engine);
// The integer name of a value; the integer table answers without formatting text.
InternedName* internInteger(std::int32_t value, ScriptEngine* engine);

// Holds one reference of a name for a scope.
class NameReference {
 public:
  explicit NameReference(InternedName* name = nullptr) : name_(name) {}
  ~NameReference() {
    if (name_) name_->release();
  }
  NameReference(const NameReference&) = delete;
  NameReference& operator=(const NameReference&) = delete;
  InternedName* get() const { return name_; }
  explicit operator bool() const { return name_ != nullptr; }

 private:
  InternedName* name_;
};
