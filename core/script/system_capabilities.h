#pragma once
// The facts about the system that scripts see in the capabilities object and the capability
// text. The host program answers them through one installed function; without one the
// engine answers for a Linux system without a screen it knows of.
#include <cstdint>

class ScriptObject;
class StringBuffer;
struct NativeCall;

struct SystemFacts {
  std::int32_t screenWidth = 0;   // pixels
  std::int32_t screenHeight = 0;
  std::int32_t screenDepth = 0;   // bits per pixel
  char operatingSystem[64] = {};
  char language[16] = {};         // a short code such as "en"; empty when the locale names none
  bool audioPresent = false;
};

using SystemFactsSource = void (*)(SystemFacts* out);
// Null restores the engine's own answers.
void setSystemFactsSource(SystemFactsSource source);
void readSystemFacts(SystemFacts* out);

// The engine's own answers: the system's name, the language of the locale (LC_ALL, then
// LC_MESSAGES, then LANG), no screen and no audio.
void linuxSystemFacts(SystemFacts* out);
// The language code of a locale text ("de_DE.UTF-8" -> "de"); empty for "C", "POSIX" or none.
void languageOfLocale(const char* locale, char* out, int capacity);

// The capability members of the facts (the eight system members).
void fillSystemCapabilities(ScriptObject* object, const SystemFacts& facts);
// The same facts, and the fixed flags, as URL-escaped query text.
void buildCapabilityText(StringBuffer& out, const SystemFacts& facts);
// Sets every capability member on an Object this value.
void nativeCapabilities(NativeCall* call);
