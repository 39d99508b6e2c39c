/*
 * Turns the raw bytes of a settings text into CoreSettings fields. The scanner tries the key table
 * at each position and hands the spot after a match to a value reader, which gets the whole
 * buffer's bounds. Values are not stepped over, so the scan continues through them, and a repeated
 * key overwrites its earlier value. The two text fields own heap memory, which is released on
 * replacement and on reset.
 */
#include "core/player/settings.h"

#include <cstring>

#include "core/foundation/memory.h"
#include "core/foundation/number.h"
#include "core/foundation/text_functions.h"

// The index plus one is the case number in scanSettingsText, so reordering entries means
// renumbering the cases.
const char* const kSettingKeys[kSettingKeyCount] = {
    "ReportFlagA",  "DenyLocalFiles", "StoredFlag",         "StoredNumber", "StoredText",
    "CompanionServer", "StoredLevel", "LooserDomainAnswer", "ReportFlagB",
};

namespace {

// The two words that read as true, compared case-sensitively.
constexpr char kTrueWord[] = "true";
constexpr char kYesWord[] = "yes";

// Line breaks are not skipped, so a key with nothing after it cannot take its value from the next
// line.
const char* skipSeparators(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '=')) ++p;
  return p;
}

bool startsWith(const char* p, const char* end, const char* word) {
  std::size_t n = std::strlen(word);
  return static_cast<std::size_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
}

// Takes ownership of text, which may be null.
void replaceText(char*& slot, char* text) {
  freeMemory(slot);
  slot = text;
}

}  // namespace

bool parseSettingBoolean(const char* text, const char* data, std::size_t length) {
  const char* end = data + length;
  const char* p = skipSeparators(text, end);
  if (p >= end) return false;
  // Prefix tests: "10" and "yesterday" read as true, "True" as false.
  return *p == '1' || startsWith(p, end, kTrueWord) || startsWith(p, end, kYesWord);
}

int parseSettingInteger(const char* text, const char* data, std::size_t length) {
  const char* p = skipSeparators(text, data + length);
  if (p >= data + length) return 0;
  // The number reader stops at the zero that ends the data.
  int32_t value = 0;
  // An unreadable number gives 0, so storedNumber loses its default of -1 once its key appears.
  return parseInteger(p, &value, 10, false) ? value : 0;
}

char* parseSettingText(const char* text, const char* data, std::size_t length) {
  const char* end = data + length;
  const char* p = skipSeparators(text, end);
  const char* stop = p;
  while (stop < end && *stop != '\r' && *stop != '\n' && *stop != 0) ++stop;
  return duplicateTextN(p, static_cast<std::size_t>(stop - p));
}

void scanSettingsText(CoreSettings& s, const char* data, std::size_t length) {
  const char* end = data + length;
  const char* p = data;
  while (p < end && *p) {
    int key = 0;
    const char* after = nullptr;
    for (; key < kSettingKeyCount; ++key) {
      // The text ends in a zero at data[length], so the match cannot run past it.
      after = skipPrefixIgnoreCase(p, kSettingKeys[key]);
      if (after) break;
    }
    if (!after) {
      ++p;
      continue;
    }
    switch (key + 1) {
      case 1: s.reportedFlagA = parseSettingBoolean(after, data, length); break;
      case 2: s.denyLocalFiles = parseSettingBoolean(after, data, length); break;
      case 3: s.storedFlag = parseSettingBoolean(after, data, length); break;
      case 4: s.storedNumber = parseSettingInteger(after, data, length); break;
      case 5: replaceText(s.storedText, parseSettingText(after, data, length)); break;
      case 6: replaceText(s.companionServer, parseSettingText(after, data, length)); break;
      case 7: {
        int level = parseSettingInteger(after, data, length);
        // A 7 leaves the earlier level in place.
        if (level >= 0 && level <= 5) s.storedLevel = level;
        break;
      }
      case 8: {
        int answer = parseSettingInteger(after, data, length);
        // A missing or unreadable value also arrives as 0 and stores deny; 1 stores 3, and 2
        // changes nothing.
        if (answer == 0) s.looserDomainAnswer = kLooserDomainDeny;
        if (answer == 1) s.looserDomainAnswer = kLooserDomainAllow;
        break;
      }
      case 9: s.reportedFlagB = parseSettingBoolean(after, data, length); break;
    }
    // Key 7 goes on just past its first character, every other key past its end.
    p = key + 1 == 7 ? p + 1 : after + 1;
  }
}

// The texts are freed first because the assignment overwrites their pointers with null.
void resetSettings(CoreSettings& s) {
  freeMemory(s.storedText);
  freeMemory(s.companionServer);
  s = CoreSettings{};
}
