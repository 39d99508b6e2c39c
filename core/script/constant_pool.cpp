/*
 * Splits a block of NUL-terminated texts into an array once, at construction, and turns an entry
 * into a script string only when it is first asked for. Both lookups test their array as well as
 * the index, since count keeps its decoded value even when an allocation failed.
 */
#include "core/script/constant_pool.h"

#include <cstring>
#include <new>

#include "core/foundation/memory.h"
#include "core/foundation/text_functions.h"

ConstantPool::ConstantPool(const std::uint8_t* operands, std::int32_t size, int) {
  if (!operands || size < 0) size = 0;
  length = size;
  if (size > 0) {
    bytes = static_cast<std::uint8_t*>(allocateMemory(static_cast<std::size_t>(size)));
    if (bytes) std::memcpy(bytes, operands, static_cast<std::size_t>(size));
  }
  // Low byte first: 2C 01 gives 300. Fewer than two bytes give 0.
  count = size > 1 ? operands[0] | operands[1] << 8 : 0;
  if (count == 0 || !bytes) return;
  texts = static_cast<char**>(allocateMemory(sizeof(char*) * static_cast<std::size_t>(count)));
  if (texts) {
    // Each text ends at its NUL; one that the operands cut off, and every text after it, is null.
    std::int32_t position = 2;
    for (std::int32_t i = 0; i < count; ++i) {
      texts[i] = nullptr;
      if (position >= size) continue;
      const void* end = std::memchr(bytes + position, 0, static_cast<std::size_t>(size - position));
      if (!end) {
        // Moving to the end makes the remaining rounds store null: with 02 00 61 00 62, entry 0 is
        // "a" and entry 1 is null.
        position = size;
        continue;
      }
      auto n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - (bytes + position));
      texts[i] = duplicateTextN(reinterpret_cast<const char*>(bytes + position), n);
      position += static_cast<std::int32_t>(n) + 1;
    }
  }
  values = static_cast<ScriptValue*>(allocateMemory(sizeof(ScriptValue) * static_cast<std::size_t>(count)));
  if (values) {
    // The memory is raw, so each value must be constructed before it is assigned or destroyed.
    for (std::int32_t i = 0; i < count; ++i) new (&values[i]) ScriptValue();
  }
}

ConstantPool::~ConstantPool() {
  freeMemory(bytes);
  if (texts) {
    for (std::int32_t i = 0; i < count; ++i) freeMemory(texts[i]);
    freeMemory(texts);
  }
  if (values) {
    for (std::int32_t i = 0; i < count; ++i) values[i].~ScriptValue();
    freeMemory(values);
  }
}

ConstantPool* ConstantPool::create(const std::uint8_t* operands, std::int32_t size, int version) {
  void* block = allocateMemory(sizeof(ConstantPool));
  return block ? new (block) ConstantPool(operands, size, version) : nullptr;
}

void ConstantPool::release() {
  // A pool fresh from create() starts at 0, so one release without an addReference also frees it.
  if (--referenceCount > 0) return;
  this->~ConstantPool();
  freeMemory(this);
}

const char* ConstantPool::text(std::int32_t i) const {
  if (!texts || i < 0 || i >= count) return nullptr;
  return texts[i];
}

bool ConstantPool::value(std::int32_t i, ScriptValue& out, int version) {
  if (!values || i < 0 || i >= count) return false;
  ScriptValue& entry = values[i];
  // Undefined marks an entry not made yet; a cut text stays undefined, and the answer is still
  // true.
  if (entry.isUndefined() && texts && texts[i]) entry.setString(texts[i], version);
  out.assign(entry);
  return true;
}
