/*
 * Implements UTF-16 text handles over reference-counted records. A handle creates, shares or
 * adopts a record, and release drops its reference, freeing the units, the cached narrow text and
 * the interned name with the last one. Case changes first detach a shared record, and append
 * writes in place only when the handle is the sole owner and has room, so other handles keep their
 * text. The legacy flag, set for versions below 6, travels with the record and decides which texts
 * may be compared and how they convert to bytes.
 */
#include "core/foundation/utf16_string.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/foundation/case_mapping.h"
#include "core/foundation/code_page.h"
#include "core/foundation/memory.h"
#include "core/foundation/string_buffer.h"
#include "core/foundation/text_encoding.h"
#include "core/foundation/text_functions.h"

namespace {

// Records obtain, share and release their names through this pointer; while it is null no new name
// is made.
const InternedNameService* gNameService = nullptr;

// Units above this many cannot be sized in an int of bytes.
constexpr int kMaxUnits = std::numeric_limits<int>::max() / 2 - 1;
// Appended texts of at least this many units get room to grow.
constexpr int kGrowingTextUnits = 64;

// The caller owns the single reference. Null chars stands for the empty text, and capacity 0 makes
// a first append allocate, since at least one unit is being added.
Utf16StringData* newRecord(bool legacy) {
  auto* record = static_cast<Utf16StringData*>(allocateMemory(sizeof(Utf16StringData)));
  if (!record) return nullptr;
  record->chars = nullptr;
  record->narrow = nullptr;
  record->referenceCount = 1;
  record->legacy = legacy ? 1 : 0;
  record->length = 0;
  record->name = nullptr;
  record->capacity = 0;
  return record;
}

char16_t* allocateUnits(int count) {
  // The additional unit is for the terminator, so counts and capacities elsewhere leave it out.
  return static_cast<char16_t*>(allocateMemory((static_cast<std::size_t>(count) + 1) * sizeof(char16_t)));
}

// Counts and caches the record's length.
int countedLength(Utf16StringData* record) {
  if (!record->chars) return 0;
  // A stored length of 0 beside non-null chars means not counted yet, so creators that don't know
  // the length may leave it at 0.
  if (record->length == 0) record->length = utf16Length(record->chars);
  return record->length;
}

// Clearing the field lets internedName make a fresh name after the text has changed.
void releaseName(Utf16StringData* record) {
  if (record->name && gNameService) gNameService->release(record->name);
  record->name = nullptr;
}

// Units below 128 only.
inline char16_t asciiUpper(char16_t unit) { return unit ^ kAsciiToUpperTable[unit]; }
inline char16_t asciiLower(char16_t unit) { return unit ^ kAsciiToLowerTable[unit]; }

bool bothComparable(const Utf16StringData* a, const Utf16StringData* b) {
  // Records of different kinds are comparable only when both are pure ASCII; from 128 up, their
  // units are not taken as having the same meaning.
  return a->legacy == b->legacy || (isAsciiUtf16(a->chars, -1) && isAsciiUtf16(b->chars, -1));
}

}  // namespace

// Names already held are released through whichever service is set at that moment, so replacing it
// while records hold names sends them to the new one.
void setInternedNameService(const InternedNameService* service) { gNameService = service; }

bool isAsciiUtf16(const char16_t* units, int count) {
  if (!units) return true;
  // Only -1 means "up to the terminator". With a count, a 0 unit does not end the scan, and a
  // count of 0 answers true.
  if (count == -1) {
    for (; *units; ++units) {
      if (*units >= 128) return false;
    }
    return true;
  }
  for (int i = 0; i < count; ++i) {
    if (units[i] >= 128) return false;
  }
  return true;
}

// Like the other init methods, this overwrites data without releasing it, so the handle must not
// hold a reference beforehand.
void Utf16String::initEmpty() {
  data = newRecord(false);
  reserved = 0;
}

void Utf16String::initFromText(const char* text, int version) {
  reserved = 0;
  bool legacy = version < kUnicodeMovieVersion;
  data = newRecord(legacy);
  if (!data || !text || text[0] == 0) return;
  char16_t* units;
  if (legacy) {
    std::size_t n = std::strlen(text);
    // A legacy text too long for kMaxUnits gets null units and so becomes an empty text.
    units = n <= static_cast<std::size_t>(kMaxUnits) ? codePageBytesToUnits(text, 0, static_cast<int>(n)) : nullptr;
  } else {
    units = textToUtf16(text);
  }
  if (units && units[0] == 0) {
    // An empty result is kept as no characters at all.
    freeMemory(units);
    units = nullptr;
  }
  data->chars = units;
}

void Utf16String::initFromBuffer(const StringBuffer& buffer, int version) { initFromText(buffer.data(), version); }

void Utf16String::initFromUtf16(const char16_t* units, int version) {
  reserved = 0;
  data = newRecord(version < kUnicodeMovieVersion);
  if (!data || !units || units[0] == 0) return;
  int n = utf16Length(units);
  if (n > kMaxUnits) return;
  data->chars = allocateUnits(n);
  if (!data->chars) return;
  std::memcpy(data->chars, units, (static_cast<std::size_t>(n) + 1) * sizeof(char16_t));
  // The length is already known here, so it is stored, sparing countedLength a scan.
  data->length = n;
}

void Utf16String::initShared(const Utf16String& other) {
  reserved = 0;
  data = other.data;
  if (data) ++data->referenceCount;
}

// Takes over the caller's reference, so the count is not raised.
void Utf16String::initAdopt(Utf16StringData* record) {
  reserved = 0;
  data = record;
}

// Answers the references that remain, or 0 for a handle without a record. The handle ends up with
// null data, not with an empty text.
int Utf16String::release() {
  int count = 0;
  if (data) {
    count = --data->referenceCount;
    if (count == 0) {
      freeMemory(data->chars);
      freeMemory(data->narrow);
      releaseName(data);
      freeMemory(data);
    }
  }
  data = nullptr;
  reserved = 0;
  return count;
}

void Utf16String::assign(const Utf16String& other) {
  // Releasing first would free the record when both handles hold the last reference.
  if (other.data == data) return;
  Utf16StringData* record = other.data;
  if (record) ++record->referenceCount;
  release();
  data = record;
}

// Other handles on the old record keep their text; only this one moves to a new empty record.
void Utf16String::clear() {
  release();
  initEmpty();
}

int Utf16String::length() const { return data ? countedLength(data) : 0; }

bool Utf16String::equals(const Utf16String& other) const {
  // A handle without a record equals nothing, not even another such handle, whereas two records
  // without characters are equal whatever their legacy flags.
  if (!data || !other.data) return false;
  if (data == other.data) return true;
  if (!data->chars) return !other.data->chars;
  if (!other.data->chars) return false;
  return bothComparable(data, other.data) && compareUtf16(data->chars, other.data->chars) == 0;
}

int Utf16String::compare(const Utf16String& other) const {
  if (!data || !other.data || data == other.data) return 0;
  bool thisEmpty = !data->chars;
  bool otherEmpty = !other.data->chars;
  // An empty text orders after a non-empty one, and two empty ones tie.
  if (thisEmpty || otherEmpty) return thisEmpty == otherEmpty ? 0 : thisEmpty ? 1 : -1;
  if (bothComparable(data, other.data)) return compareUtf16(data->chars, other.data->chars);
  return 1;
}

// The range excludes end, and -1 or anything past the text means its end. For "abcd" with 1 and 3,
// count is 2 and units 1 and 2 are compared with other. An empty range or a start outside the text
// matches only an empty other.
bool Utf16String::rangeEquals(int start, int end, const Utf16String& other) const {
  int n = length();
  if (end == -1 || end > n) end = n;
  if (!data || n == 0 || start == end || start < 0 || start >= n) return other.length() == 0;
  int count = end - start;
  if (count != other.length()) return false;
  if (!data->legacy && !other.data->legacy) return compareUtf16N(data->chars + start, other.data->chars, count) == 0;
  // With a legacy text on either side the range becomes a record of its own, so that equals can
  // apply the rule for mixed kinds to just these units. That record is released again below.
  Utf16String part = substring(start, end);
  bool equal = part.equals(other);
  part.release();
  return equal;
}

// Copies units start to end - 1 into a new record, so the result never shares with this text:
// "hello" with 1 and 3 gives "el". A reversed, empty or out-of-range request gives an empty text
// without the legacy flag.
Utf16String Utf16String::substring(int start, int end) const {
  Utf16String result;
  int n = length();
  if (end == -1 || end > n) end = n;
  if (!data || n == 0 || start == end || start < 0 || start >= n || end - start <= 0) {
    result.initEmpty();
    return result;
  }
  int count = end - start;
  result.data = newRecord(data->legacy);
  if (!result.data) return result;
  char16_t* units = allocateUnits(count);
  if (!units) return result;
  std::memcpy(units, data->chars + start, static_cast<std::size_t>(count) * sizeof(char16_t));
  units[count] = 0;
  result.data->chars = units;
  result.data->length = count;
  return result;
}

double Utf16String::charCodeAt(int index) const {
  if (!data) return 0.0;
  if (index < 0) return std::numeric_limits<double>::quiet_NaN();
  if (index < length()) return data->chars[index];
  // Reading past the end gives 0 for legacy text and NaN for the rest; a negative index was
  // already answered with NaN for both.
  return data->legacy ? 0.0 : std::numeric_limits<double>::quiet_NaN();
}

// Must succeed before units are changed in place. On false the handle still points to its old
// record, so the caller has to leave the units alone.
bool Utf16String::makeUnique() {
  if (!data) return false;
  if (data->referenceCount <= 1) return true;
  int n = countedLength(data);
  Utf16StringData* copy = newRecord(data->legacy);
  if (!copy) return false;
  if (data->chars) {
    copy->chars = allocateUnits(n);
    if (!copy->chars) {
      freeMemory(copy);
      return false;
    }
    std::memcpy(copy->chars, data->chars, (static_cast<std::size_t>(n) + 1) * sizeof(char16_t));
  }
  copy->length = n;
  // The text is the same, so the cached forms stay valid: the narrow text is duplicated and the
  // name gains a reference, as each record releases its own.
  if (data->narrow) copy->narrow = duplicateText(data->narrow);
  if (data->name && gNameService) {
    gNameService->addReference(data->name);
    copy->name = data->name;
  }
  // This cannot reach 0, because the count was above 1 on entry; the old record stays with its
  // other holders.
  --data->referenceCount;
  data = copy;
  return true;
}

namespace {

template <char16_t (*Ascii)(char16_t), void (*Unicode)(char16_t*)>
void changeCase(Utf16String& s) {
  if (!s.data || !s.data->chars || s.length() == 0) return;
  // This may replace the record, so the pointer to the units is taken only afterwards.
  if (!s.makeUnique()) return;
  char16_t* p = s.data->chars;
  while (*p != 0 && *p <= 127) {
    *p = Ascii(*p);
    ++p;
  }
  if (*p != 0) Unicode(p);
  // Both cached forms were made from the old spelling and are rebuilt on demand.
  freeMemory(s.data->narrow);
  s.data->narrow = nullptr;
  releaseName(s.data);
}

}  // namespace

void Utf16String::toUpperCase() { changeCase<asciiUpper, upperCaseUtf16InPlace>(*this); }

void Utf16String::toLowerCase() { changeCase<asciiLower, lowerCaseUtf16InPlace>(*this); }

void Utf16String::append(const Utf16String& other) {
  if (!data || !other.data || !other.data->chars) return;
  int otherLength = countedLength(other.data);
  if (otherLength == 0) return;
  int thisLength = countedLength(data);
  // Written as a subtraction because the sum of both lengths could overflow an int. A result that
  // is too long leaves the handle without a record.
  if (thisLength > kMaxUnits - otherLength) {
    release();
    return;
  }
  int total = thisLength + otherLength;
  // Writing in place needs a sole owner, or other handles would see the change, and a capacity
  // that only an earlier append has set.
  if (data->referenceCount == 1 && data->chars && total <= data->capacity) {
    // other may be this very handle: its units end before the ones written.
    std::memcpy(data->chars + thisLength, other.data->chars, static_cast<std::size_t>(otherLength) * sizeof(char16_t));
    data->chars[total] = 0;
    data->length = total;
    freeMemory(data->narrow);
    data->narrow = nullptr;
    releaseName(data);
    return;
  }
  Utf16StringData* record = newRecord(data->legacy);
  if (record) {
    // Half as much again for texts that are likely to keep growing.
    int room = total >= kGrowingTextUnits && total <= kMaxUnits - total / 2 ? total + total / 2 : total;
    record->length = total;
    record->chars = allocateUnits(room);
    if (record->chars) {
      record->capacity = room;
      if (thisLength > 0) std::memcpy(record->chars, data->chars, static_cast<std::size_t>(thisLength) * sizeof(char16_t));
      std::memcpy(record->chars + thisLength, other.data->chars,
                  static_cast<std::size_t>(otherLength) * sizeof(char16_t));
      record->chars[total] = 0;
    }
  }
  // other may be this very handle: its units are copied before the reference goes.
  release();
  data = record;
}

// Legacy text is converted afresh on each call. Other text keeps its UTF-8 form in the record,
// where all handles sharing it benefit, and the caller receives a separate copy to free.
char* Utf16String::toNarrowCopy() const {
  if (!data || !data->chars) return nullptr;
  if (data->legacy) return unitsToCodePageBytes(data->chars, 0, countedLength(data));
  if (!data->narrow) data->narrow = utf16ToUtf8Text(data->chars, false);
  return data->narrow ? duplicateText(data->narrow) : nullptr;
}

// The name is made on first request and cached in the record, so player matters only for that
// call. The record holds the reference: the result is not the caller's to release, and a case
// change, an append or the last release gives it up. An empty text has no name and answers null.
InternedName* Utf16String::internedName(Player* player) {
  if (!data) return nullptr;
  if (!data->name && data->chars && gNameService) {
    if (data->legacy) {
      char* text = unitsToCodePageBytes(data->chars, 0, countedLength(data));
      if (text) {
        data->name = gNameService->intern(text, player);
        freeMemory(text);
      }
    } else {
      if (!data->narrow) data->narrow = utf16ToUtf8Text(data->chars, false);
      if (data->narrow) data->name = gNameService->intern(data->narrow, player);
    }
  }
  return data->name;
}
