#pragma once
// Writes images that tests render as PNG files for a person to look at.
#include <cstdint>

// Writes 32-bit pixels (blue bits 0-7, green 8-15, red 16-23, alpha 24-31) as
// an RGBA PNG at directory/name (directory made when missing). False when the
// file could not be written or PNG support is missing.
bool writePng32(const char* directory, const char* name, const uint8_t* pixels, int width, int height,
                int rowBytes);
// The same pixels as the screen shows them: an RGB PNG, the alpha byte ignored
// (a rendered frame is opaque; direct copies into it leave that byte 0).
bool writePngOpaque(const char* directory, const char* name, const uint8_t* pixels, int width, int height,
                    int rowBytes);
// One 8-bit channel per pixel as a grey PNG.
bool writePngGray(const char* directory, const char* name, const uint8_t* pixels, int width,
                  int height, int rowBytes);

#ifdef PLAYER_TEST_OUTPUT_DIR
inline bool dumpTestPng32(const char* name, const uint8_t* pixels, int width, int height, int rowBytes) {
  return writePng32(PLAYER_TEST_OUTPUT_DIR, name, pixels, width, height, rowBytes);
}
#endif
