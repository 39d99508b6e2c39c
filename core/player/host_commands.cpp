/*
 * Joins prefix and word into full command texts once, then hands out pointers into that table.
 */
#include "core/player/host_commands.h"

#include <string>

const char kHostCommandPrefix[] = "host:";

const char* const kHostCommandWords[kHostCommandWordCount] = {"close", "fullscreen", "scaling", "run", "menu", "keys"};

const char kHostTrueText[] = "true";
const char kHostFalseText[] = "false";

const char* hostCommandText(HostCommandWord word) {
  // Never freed, so returned pointers stay valid until the process ends.
  static const auto* const kTexts = [] {
    auto* texts = new std::string[kHostCommandWordCount];
    for (int i = 0; i < kHostCommandWordCount; ++i) texts[i] = std::string(kHostCommandPrefix) + kHostCommandWords[i];
    return texts;
  }();
  int i = static_cast<int>(word);
  // A value outside the enum gives the bare prefix.
  return i >= 0 && i < kHostCommandWordCount ? kTexts[i].c_str() : kHostCommandPrefix;
}
