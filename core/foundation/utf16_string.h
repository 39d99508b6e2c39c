#pragma once
#include <cstdint>
#include <type_traits>

class InternedName;
class Player;
class StringBuffer;

// The shared record behind Utf16String handles. Owns chars, narrow and one reference
// of name; the last handle's release frees all of them.
struct Utf16StringData {
  char16_t* chars;        // NUL-terminated units, or null for an empty text
  char* narrow;           // cached UTF-8 form (newer strings), or null
  int referenceCount;     // handles sharing the record (UI thread only, not atomic)
  uint8_t legacy;         // made for a movie below version 6: 8-bit form is the code page
  int length;             // units, or 0 while not yet counted
  InternedName* name;     // cached interned name, or null
  int capacity;           // units chars has room for before its terminator; 0: exactly length
};

// The script engine's string: a handle to a shared, counted record. A plain value
// without destructor; whoever holds a handle releases it. Changes copy a shared record
// first. A handle without a record reads as the empty string.
struct Utf16String {
  Utf16StringData* data = nullptr;
  uint32_t reserved = 0;

  // Constructors: each gives the handle a fresh record with count 1 (data stays null
  // when the record cannot be allocated). They do not release what the handle held.
  void initEmpty();
  // 8-bit text: the system code page below version 6, UTF-8 from it.
  void initFromText(const char* text, int version);
  void initFromBuffer(const StringBuffer& buffer, int version);  // an unset buffer reads as ""
  void initFromUtf16(const char16_t* units, int version);
  void initShared(const Utf16String& other);
  void initAdopt(Utf16StringData* record);

  // Drops this handle's reference; answers the record's new count (0 without one).
  int release();
  void assign(const Utf16String& other);
  void clear();

  int length() const;
  const char16_t* chars() const { return data ? data->chars : nullptr; }
  bool isLegacy() const { return data && data->legacy; }

  // Equality and order follow the legacy rule: units are compared only when both
  // strings are of one kind or both are pure ASCII. The empty string orders after
  // every other.
  bool equals(const Utf16String& other) const;
  int compare(const Utf16String& other) const;
  // end -1 means the length; callers keep start and end within 0..length.
  bool rangeEquals(int start, int end, const Utf16String& other) const;
  Utf16String substring(int start, int end) const;
  double charCodeAt(int index) const;

  void toUpperCase();
  void toLowerCase();
  // An unshared record grows in place; appended records get room to grow, so a text
  // built piece by piece is not copied on every append.
  void append(const Utf16String& other);

  // New 8-bit text (code page for legacy strings, UTF-8 otherwise), or null.
  char* toNarrowCopy() const;
  // The record's interned name for the player, made on first use (one reference kept by
  // the record). Null for an empty text or while no name service is installed.
  InternedName* internedName(Player* player);

  // Gives the handle a private record when its record is shared; false when the copy
  // could not be made.
  bool makeUnique();
};

static_assert(std::is_trivially_copyable_v<Utf16String> && std::is_trivially_destructible_v<Utf16String>);

// True when the units before the terminator (or the first count units when count is
// not -1) are all below 128; true for null.
bool isAsciiUtf16(const char16_t* units, int count);

// The interned-name service of the script engine, installed once it exists: intern
// answers a name holding one reference for the caller; addReference and release
// count it up and down.
struct InternedNameService {
  InternedName* (*intern)(const char* text, Player* player);
  void (*addReference)(InternedName* name);
  void (*release)(InternedName* name);
};
// Null uninstalls; the service must stay installed while records holding names live.
void setInternedNameService(const InternedNameService* service);
