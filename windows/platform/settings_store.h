#pragma once
#include <cstddef>

#include "core/foundation/string_buffer.h"

// The per-user settings store: texts by key and value name, kept in one file in the
// program's folder under the user's configuration folder ($XDG_CONFIG_HOME, else
// ~/.config). It stands in for the per-user and class registrations of the system.

inline constexpr char kConfigFolderName[] = "qvplay";
inline constexpr char kUserSettingsFileName[] = "user-settings";

// The key and value name of the per-user setting, and the room it is read into.
inline constexpr char kUserSettingKey[] = "Player";
inline constexpr char kUserSettingValueName[] = "Settings";
inline constexpr std::size_t kUserSettingBufferSize = 1024;

// The program's configuration folder with a trailing '/'; false without a home.
bool userConfigFolder(StringBuffer& out);

// Reads key's value name (null or "": the key's default value). False when not
// stored or when the text with its terminator needs more than limit bytes.
bool readStoredText(const char* key, const char* valueName, StringBuffer& out, std::size_t limit);
// Stores the text, making the folder and the file as needed. With onlyIfUnset, a
// non-empty stored text is kept and the answer is true.
bool writeStoredText(const char* key, const char* valueName, const char* text, bool onlyIfUnset);
