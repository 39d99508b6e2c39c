/*
 * Gathers facts about the machine and hands them to scripts twice: as properties of an object and
 * as one query text of name=value pairs. nativeCapabilities reads the facts once through
 * readSystemFacts, from the installed source or else linuxSystemFacts, then passes the same copy
 * to buildCapabilityText and fillSystemCapabilities. Platform, version, colour mode and the
 * printing and local file flags are constants that no source can change.
 */
#include "core/script/system_capabilities.h"

#include <cstdlib>
#include <cstring>

#include "core/foundation/string_buffer.h"
#include "core/script/native_call.h"
#include "core/script/script_engine.h"
#include "core/script/script_host.h"
#include "core/script/script_names.h"
#include "core/script/script_object.h"

namespace {

SystemFactsSource gSource = nullptr;

// Program data: the platform the player says it runs on, its version text, the colour mode
// and the fixed flags.
const char kPlatformText[] = "Linux";
const char kVersionText[] = "Linux 1,0,0,0";
const char kColorModeText[] = "color";
constexpr bool kHasPrinting = true;
constexpr bool kHasLocalFiles = true;

// The enum value is the index into kCapabilityMemberNames, so the two must keep the same order.
const char* memberName(CapabilityMember m) { return kCapabilityMemberNames[static_cast<int>(m)]; }

// Cuts text to capacity - 1 characters and ends it: 16 holds 15 and the terminator. Null text
// gives an empty string; capacity must be at least 1, as the terminator is written regardless.
void copyText(char* out, int capacity, const char* text) {
  int n = 0;
  for (; text && text[n] && n < capacity - 1; ++n) out[n] = text[n];
  out[n] = 0;
}

}  // namespace

void setSystemFactsSource(SystemFactsSource source) { gSource = source; }

void readSystemFacts(SystemFacts* out) {
  *out = SystemFacts();
  if (gSource) gSource(out);
  else linuxSystemFacts(out);
}

void languageOfLocale(const char* locale, char* out, int capacity) {
  if (capacity <= 0) return;
  out[0] = 0;
  // These locales name no language and leave out empty; the "C." prefix also covers names such as
  // C.UTF-8.
  if (!locale || !locale[0] || std::strcmp(locale, "C") == 0 || std::strncmp(locale, "C.", 2) == 0 ||
      std::strcmp(locale, "POSIX") == 0)
    return;
  int n = 0;
  // Takes the leading ASCII letters in lower case: en_US.UTF-8 stops at the underscore and gives
  // en.
  while (n < capacity - 1 && ((locale[n] >= 'a' && locale[n] <= 'z') || (locale[n] >= 'A' && locale[n] <= 'Z'))) {
    char c = locale[n];
    out[n++] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  out[n] = 0;
}

void linuxSystemFacts(SystemFacts* out) {
  copyText(out->operatingSystem, sizeof(out->operatingSystem), "Linux");
  const char* locale = nullptr;
  // The first variable that is set and not empty wins, so an empty LC_ALL falls through to
  // LC_MESSAGES. With none, the language stays empty.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(variable);
    if (v && v[0]) {
      locale = v;
      break;
    }
  }
  languageOfLocale(locale, out->language, sizeof(out->language));
}

void fillSystemCapabilities(ScriptObject* o, const SystemFacts& facts) {
  o->setStringProperty(memberName(CapabilityMember::Platform), kPlatformText, 0);
  o->setNumberProperty(memberName(CapabilityMember::ScreenWidth), facts.screenWidth, 0);
  o->setNumberProperty(memberName(CapabilityMember::ScreenHeight), facts.screenHeight, 0);
  o->setNumberProperty(memberName(CapabilityMember::PixelsPerInch), 72, 0);
  o->setStringProperty(memberName(CapabilityMember::ColorMode), kColorModeText, 0);
  o->setNumberProperty(memberName(CapabilityMember::PixelAspectRatio), 1, 0);
  o->setStringProperty(memberName(CapabilityMember::OperatingSystem), facts.operatingSystem, 0);
  o->setStringProperty(memberName(CapabilityMember::Language), facts.language, 0);
}

void buildCapabilityText(StringBuffer& out, const SystemFacts& facts) {
  out.initEmpty();
  auto pair = [&](CapabilityMember m, const char* value) {
    if (out.length() > 0) out.appendChar('&');
    out.appendText(memberName(m));
    out.appendChar('=');
    // Only the value is encoded, so an & or = inside it is not taken for a separator.
    out.appendUrlEncoded(value, 7, false, false);
  };
  auto number = [&](CapabilityMember m, int value) {
    // A 32-bit number needs at most 11 characters, as in -2147483648, so nothing is cut.
    char text[16];
    StringBuffer b;
    b.initEmpty();
    b.appendInteger(value, 10);
    copyText(text, sizeof(text), b.data());
    pair(m, text);
  };
  auto flag = [&](CapabilityMember m, bool on) { pair(m, on ? "t" : "f"); };
  pair(CapabilityMember::Platform, kPlatformText);
  number(CapabilityMember::ScreenWidth, facts.screenWidth);
  number(CapabilityMember::ScreenHeight, facts.screenHeight);
  number(CapabilityMember::PixelsPerInch, 72);
  pair(CapabilityMember::ColorMode, kColorModeText);
  number(CapabilityMember::PixelAspectRatio, 1);
  pair(CapabilityMember::OperatingSystem, facts.operatingSystem);
  pair(CapabilityMember::Language, facts.language);
  pair(CapabilityMember::Version, kVersionText);
  flag(CapabilityMember::HasPrinting, kHasPrinting);
  flag(CapabilityMember::HasLocalFiles, kHasLocalFiles);
  flag(CapabilityMember::HasAudio, facts.audioPresent);
  // Depth 24 gives t and 16 gives f. nativeCapabilities repeats this test and the next for its
  // properties, so change both places together.
  flag(CapabilityMember::HasFullColor, facts.screenDepth >= 24);
  flag(CapabilityMember::HasScreen, facts.screenWidth > 0 && facts.screenHeight > 0);
}

void nativeCapabilities(NativeCall* call) {
  // A this value of another type, Clip included, leaves without setting anything.
  if (!call->thisValue.isObject()) return;
  ScriptObject* o = call->thisValue.object;
  SystemFacts facts;
  readSystemFacts(&facts);
  StringBuffer text;
  buildCapabilityText(text, facts);
  o->setStringProperty(memberName(CapabilityMember::QueryText), text.data(), 0);
  o->setStringProperty(memberName(CapabilityMember::Version), kVersionText, 0);
  o->setBooleanProperty(memberName(CapabilityMember::HasPrinting), kHasPrinting, 0);
  o->setBooleanProperty(memberName(CapabilityMember::HasLocalFiles), kHasLocalFiles, 0);
  o->setBooleanProperty(memberName(CapabilityMember::HasAudio), facts.audioPresent, 0);
  o->setBooleanProperty(memberName(CapabilityMember::HasFullColor), facts.screenDepth >= 24, 0);
  o->setBooleanProperty(memberName(CapabilityMember::HasScreen), facts.screenWidth > 0 && facts.screenHeight > 0, 0);
  fillSystemCapabilities(o, facts);
}
