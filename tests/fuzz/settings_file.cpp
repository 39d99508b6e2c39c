// The settings-file scanner over arbitrary bytes, in a block of exactly the file's size
// plus its terminator, so any read past the bytes is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/player/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto* text = static_cast<char*>(std::malloc(size + 1));
  if (!text) return 0;
  std::memcpy(text, data, size);
  text[size] = 0;
  CoreSettings settings;
  scanSettingsText(settings, text, size);
  if (settings.storedLevel < 0 || settings.storedLevel > 5) std::abort();
  if (settings.looserDomainAnswer != 0 && settings.looserDomainAnswer != kLooserDomainDeny &&
      settings.looserDomainAnswer != kLooserDomainAllow)
    std::abort();
  resetSettings(settings);
  std::free(text);
  return 0;
}
