// Arbitrary operands of a constant-pool action: every text and value read back in both
// encodings, and every text interned (a canonical integer must spell its own value).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/foundation/number.h"
#include "core/script/constant_pool.h"
#include "core/script/script_engine.h"
#include "tests/support/test_core_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TestCoreContext core;
  static ScriptEngine engine(nullptr, &core);
  if (size > 0xffff) return 0;  // an action's operands have a 16-bit length
  std::vector<std::uint8_t> operands(data, data + size);  // exactly the bytes, so reads past them show
  ConstantPool* pool = ConstantPool::create(operands.data(), static_cast<std::int32_t>(size), 7);
  if (!pool) return 0;
  pool->addReference();
  for (std::int32_t i = -1; i <= pool->count; ++i) {
    const char* text = pool->text(i);
    ScriptValue v;
    bool inRange = pool->value(i, v, (i & 1) ? 5 : 7);
    if (inRange != (i >= 0 && i < pool->count)) std::abort();
    if (!text) continue;
    if (std::strlen(text) + 2 > size) std::abort();
    InternedName* name = internName(text, &engine);
    if (!name) continue;
    std::int32_t value;
    if (name->isInteger()) {
      char spelled[kIntegerTextCapacity];
      writeIntegerText(name->integerValue(), 10, spelled);
      if (std::strcmp(spelled, text) != 0 || !isCanonicalInteger(text, &value)) std::abort();
    }
    name->release();
  }
  pool->release();
  return 0;
}
