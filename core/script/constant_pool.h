#pragma once
// The texts of one constant-pool action, named by index from push actions. Counted by
// its holders (the running contexts, a movie's pool cache, function objects).
#include <cstdint>

#include "core/script/script_value.h"

class ConstantPool {
 public:
  // Copies the operands: a u16 count, then that many NUL-terminated texts read within the
  // length (a text cut by the end is null). Missing arrays stay null when memory runs out.
  ConstantPool(const std::uint8_t* operands, std::int32_t length, int version);
  ~ConstantPool();
  ConstantPool(const ConstantPool&) = delete;
  ConstantPool& operator=(const ConstantPool&) = delete;

  // A new pool with referenceCount 0, or null.
  static ConstantPool* create(const std::uint8_t* operands, std::int32_t length, int version);
  void addReference() { ++referenceCount; }
  // The last holder frees the pool.
  void release();

  // Null without texts, for an index outside 0..count-1, or for a cut text.
  const char* text(std::int32_t i) const;
  // A copy of the entry's string, made on first use for that user's version (so the first
  // user fixes the encoding); false without values or outside 0..count-1.
  bool value(std::int32_t i, ScriptValue& out, int version);

  std::uint8_t* bytes = nullptr;
  std::int32_t length = 0;
  char** texts = nullptr;
  std::int32_t referenceCount = 0;
  std::int32_t count = 0;  // the u16 of the operands
  ScriptValue* values = nullptr;
};
