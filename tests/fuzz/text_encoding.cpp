// The UTF-8 and code-page readers over arbitrary bytes: exact-size input blocks, so any
// read past the bound is caught, and the count mode must agree with the conversion.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/foundation/code_page.h"
#include "core/foundation/memory.h"
#include "core/foundation/text_encoding.h"
#include "core/foundation/utf16_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  int n = static_cast<int>(size);
  std::unique_ptr<char[]> bytes(new char[size + 1]);
  std::memcpy(bytes.get(), data, size);

  // Bounded conversion over exactly the input bytes.
  std::vector<char16_t> units(size + 1);
  int written = utf8ToUtf16(bytes.get(), n, units.data(), n);
  if (written < 0 || written > n) std::abort();
  if (written != utf8ToUtf16(bytes.get(), n, nullptr, 0)) std::abort();

  // NUL-terminated readers.
  bytes[size] = 0;
  char16_t unit;
  for (size_t i = 0; i < size && bytes[i] != 0;) i += static_cast<size_t>(decodeUtf8Char(bytes.get() + i, &unit));
  freeMemory(textToUtf16(bytes.get()));
  detectByteOrderMark(bytes.get());
  for (int encoding = 0; encoding <= 6; ++encoding) {
    if ((encoding == 1 || encoding == 2) && (size % 2 != 0 || size < 2 || data[size - 1] || data[size - 2])) continue;
    freeMemory(convertToUtf8(bytes.get(), static_cast<TextEncoding>(encoding)));
  }
  freeMemory(utf8ToSystemCodePage(bytes.get()));

  // Back to UTF-8 and through the strings.
  units[static_cast<size_t>(written)] = 0;
  char* text = utf16ToUtf8Text(units.data(), size > 0 && (data[0] & 1));
  freeMemory(text);
  Utf16String s;
  s.initFromText(bytes.get(), size > 0 && (data[0] & 2) ? 5 : 6);
  s.toUpperCase();
  freeMemory(s.toNarrowCopy());
  s.release();
  return 0;
}
