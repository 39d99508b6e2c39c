/*
 * Maps UTF-16 units to upper or lower case by binary search in a sorted table, one unit at a time,
 * so surrogate halves are looked up separately and a text keeps its length. The comparison folds
 * both sides to lower case through the same search.
 */
#include "core/foundation/case_mapping.h"

#include "core/foundation/case_tables.h"

namespace {

char16_t lookUp(const CaseMap& map, char16_t unit) {
  int low = 0;
  int high = map.count - 1;
  while (high >= low) {
    int mid = (low + high) / 2;
    char16_t key = map.keys[mid];
    if (key == unit) return map.values[mid];
    if (unit < key) {
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }
  return unit;
}

}  // namespace

char16_t upperCaseUtf16Char(char16_t unit) { return lookUp(kUnicodeUpperCaseMap, unit); }

char16_t lowerCaseUtf16Char(char16_t unit) { return lookUp(kUnicodeLowerCaseMap, unit); }

void upperCaseUtf16InPlace(char16_t* units) {
  for (; *units; ++units) *units = upperCaseUtf16Char(*units);
}

void lowerCaseUtf16InPlace(char16_t* units) {
  for (; *units; ++units) *units = lowerCaseUtf16Char(*units);
}

int compareUtf16IgnoreCase(const char16_t* a, const char16_t* b, int n) {
  for (int i = 0; i < n; ++i) {
    char16_t ca = lowerCaseUtf16Char(a[i]);
    char16_t cb = lowerCaseUtf16Char(b[i]);
    if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
    // Both texts ended together here, so nothing behind the shared terminator is read even when n
    // is larger.
    if (ca == 0) return 0;
  }
  return 0;
}
