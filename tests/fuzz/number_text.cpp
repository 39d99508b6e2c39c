// Number and integer parsing over arbitrary text, and number text over arbitrary doubles.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/foundation/number.h"

// The inputs go through both values of each parser's last argument, and the results are ignored:
// only the printed form of a double is checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  double number;
  parseNumber(text.c_str(), &number, false);
  parseNumber(text.c_str(), &number, true);
  int32_t integer;
  // The radix runs from 0 to 39, so it also leaves the usual 2 to 36: a first byte of 41 gives 1.
  int radix = size > 0 ? data[0] % 40 : 10;
  parseInteger(text.c_str(), &integer, radix, false);
  parseInteger(text.c_str(), &integer, radix, true);

  if (size >= 8) {
    double x;
    std::memcpy(&x, data, sizeof x);
    char buffer[kNumberTextCapacity];
    int length = writeNumberText(x, buffer);
    // The length excludes the terminator, so it must stay strictly below the capacity.
    if (length <= 0 || length >= kNumberTextCapacity || std::strlen(buffer) != size_t(length))
      std::abort();
    double back;
    if (!parseNumber(buffer, &back, true) && !numberIsNaN(x) && numberInfinitySign(x) == 0)
      std::abort();
  }
  return 0;
}
