#pragma once
// Security domains as the script engine sees them: each has its own global object and its
// own registry of classes bound to exported symbols. Until security contexts carry their
// domain, every distinct context (and no context at all) is a domain of its own.
#include <cstdint>

#include "core/foundation/hash_table.h"

class ScriptEngine;
class ScriptObject;
class SecurityContext;

// Exported symbol name (own copy) -> constructor function object (counted).
class ClassRegistry : public StringHashTable {
 public:
  static constexpr int kBuckets = 15;
  explicit ClassRegistry(bool caseSensitive) {
    flags = kStringHashOwnsKeys | (caseSensitive ? kStringHashCaseSensitive : 0);
  }
  ~ClassRegistry() override;
  void releaseEntry(std::uintptr_t key, std::uintptr_t value) override;
  ScriptObject* constructorOf(const char* symbolName);
};

struct SecurityDomain {
  SecurityContext* context = nullptr;
  ScriptObject* globalObject = nullptr;  // held; cleared when the object goes
  ClassRegistry* classRegistry = nullptr;
  SecurityDomain* next = nullptr;
};
