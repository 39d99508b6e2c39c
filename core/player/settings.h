#pragma once
#include <cstddef>
#include <cstdint>

// The process-wide settings, read once from the settings file when the first
// player is made. Texts are owned (freeMemory) by the core context.
struct CoreSettings {
  bool reportedFlagA = false;   // key 1: reported as a capability
  bool denyLocalFiles = false;  // key 2: local file URLs are refused; also a capability
  bool storedFlag = false;      // key 3
  int storedNumber = -1;        // key 4
  char* storedText = nullptr;   // key 5
  char* companionServer = nullptr;  // key 6: other download location of the companion program
  int storedLevel = 0;          // key 7: 0..5
  int looserDomainAnswer = 0;   // key 8: 0 ask the user, 2 deny, 3 allow
  bool reportedFlagB = false;   // key 9: reported as a capability
};

// Fixed answers stored for key 8.
constexpr int kLooserDomainDeny = 2;
constexpr int kLooserDomainAllow = 3;

// The file's name, appended directly to the settings folder.
constexpr char kSettingsFileName[] = "qvp.cfg";
// Where the host looks for it unless told otherwise (a system-wide folder).
constexpr char kDefaultSettingsFolder[] = "/etc/qvplay/";

constexpr int kSettingKeyCount = 9;
// The key texts in the order they are tried, matched ignoring case anywhere in the text.
extern const char* const kSettingKeys[kSettingKeyCount];

// Value readers. text is the position right after a key; data and length bound
// the file's bytes, and data[length] is a terminating zero.
bool parseSettingBoolean(const char* text, const char* data, std::size_t length);
int parseSettingInteger(const char* text, const char* data, std::size_t length);
// A new text (allocateMemory), null only when it cannot be had.
char* parseSettingText(const char* text, const char* data, std::size_t length);

// Scans a settings text of length bytes (data[length] is zero) into settings.
// Texts replaced in settings are freed.
void scanSettingsText(CoreSettings& settings, const char* data, std::size_t length);

// Frees the texts and sets every setting back to its default.
void resetSettings(CoreSettings& settings);
