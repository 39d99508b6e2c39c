/*
 * Writes pixel buffers in memory to PNG files, creating the target directory when needed. The
 * public functions check the size, copy the pixels into tightly packed rows in PNG channel order,
 * and pass them to writeRows, which drives libpng and cleans up after its errors. Without png.h at
 * compile time they return false and write nothing.
 */
#include "tests/support/png_dump.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#if __has_include(<png.h>)
#include <png.h>
#define PLAYER_HAVE_PNG 1
#endif

namespace {

// Creates each prefix in turn, since mkdir makes one level only: "a/b" makes "a", then "a/b".
// Starting at 1 keeps the leading slash of an absolute path from giving an empty name. A level
// that exists already is accepted.
bool makeDirectories(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      const std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

#if PLAYER_HAVE_PNG
bool writeRows(const char* directory, const char* name, int width, int height, int colorType,
               const std::vector<std::vector<uint8_t>>& rows) {
  if (!makeDirectories(directory)) return false;
  const std::string path = std::string(directory) + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // On an error libpng jumps back to the setjmp below, which then returns non-zero, so the block
  // is skipped and the cleanup still runs. volatile keeps the value of ok defined after such a
  // jump.
  volatile bool ok = false;
  if (png && info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (const auto& row : rows) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  return ok;
}
#endif

}  // namespace

bool writePng32(const char* directory, const char* name, const uint8_t* pixels, int width, int height,
                int rowBytes) {
#if PLAYER_HAVE_PNG
  if (width <= 0 || height <= 0) return false;
  std::vector<std::vector<uint8_t>> rows(size_t(height), std::vector<uint8_t>(size_t(width) * 4));
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = pixels + size_t(y) * size_t(rowBytes);
    uint8_t* dst = rows[size_t(y)].data();
    for (int x = 0; x < width; ++x) {
      // Stored premultiplied; PNG wants straight alpha.
      const unsigned a = src[4 * x + 3];
      for (int c = 0; c < 3; ++c) {
        // The source holds blue, green, red, alpha; 2 - c turns the colours round to red, green,
        // blue.
        const unsigned v = src[4 * x + 2 - c];
        // Divides by alpha with rounding: v = 64 at a = 128 gives (16320 + 64) / 128 = 128. Alpha
        // 0 gives black and avoids a division by zero, and a colour above its alpha is capped at
        // 255.
        dst[4 * x + c] = uint8_t(a == 0 ? 0 : (a == 255 ? v : (v * 255 + a / 2) / a > 255 ? 255 : (v * 255 + a / 2) / a));
      }
      dst[4 * x + 3] = uint8_t(a);
    }
  }
  return writeRows(directory, name, width, height, PNG_COLOR_TYPE_RGBA, rows);
#else
  (void)directory, (void)name, (void)pixels, (void)width, (void)height, (void)rowBytes;
  return false;
#endif
}

bool writePngOpaque(const char* directory, const char* name, const uint8_t* pixels, int width, int height,
                    int rowBytes) {
#if PLAYER_HAVE_PNG
  if (width <= 0 || height <= 0) return false;
  std::vector<std::vector<uint8_t>> rows(size_t(height), std::vector<uint8_t>(size_t(width) * 3));
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = pixels + size_t(y) * size_t(rowBytes);
    uint8_t* dst = rows[size_t(y)].data();
    for (int x = 0; x < width; ++x) {
      // Drops alpha and leaves the colours unscaled, so premultiplied pixels look as if drawn over
      // black.
      for (int c = 0; c < 3; ++c) dst[3 * x + c] = src[4 * x + 2 - c];
    }
  }
  return writeRows(directory, name, width, height, PNG_COLOR_TYPE_RGB, rows);
#else
  (void)directory, (void)name, (void)pixels, (void)width, (void)height, (void)rowBytes;
  return false;
#endif
}

bool writePngGray(const char* directory, const char* name, const uint8_t* pixels, int width,
                  int height, int rowBytes) {
#if PLAYER_HAVE_PNG
  if (width <= 0 || height <= 0) return false;
  std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    // Copies only the first width bytes of a row, which leaves out padding up to rowBytes.
    rows[size_t(y)].assign(pixels + size_t(y) * size_t(rowBytes), pixels + size_t(y) * size_t(rowBytes) + width);
  }
  return writeRows(directory, name, width, height, PNG_COLOR_TYPE_GRAY, rows);
#else
  (void)directory, (void)name, (void)pixels, (void)width, (void)height, (void)rowBytes;
  return false;
#endif
}
