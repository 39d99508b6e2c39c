// Destination readers, span writers and solid span fills of 32-bit targets.
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/render/raster/raster_context.h"
#include "core/render/raster/raster_pixel.h"
#include "core/render/raster/span_procs.h"

void readBlankTarget(RasterContext*, int x0, int x1, RasterPixel* pixels) {
  for (int x = x0; x < x1; ++x) *pixels++ = RasterPixel{255, 255, 255, 0};
}

void readTarget32Bit(RasterContext* context, int x0, int x1, RasterPixel* pixels) {
  const uint8_t* p = context->rowPointer() + 4 * size_t(x0);
  for (int x = x0; x < x1; ++x, p += 4) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    *pixels++ = unpackPixel32(v);
  }
}

void writeSpan32Bit(RasterContext* context, int x0, int x1, const RasterPixel* pixels) {
  uint8_t* p = context->rowPointer() + 4 * size_t(x0);
  for (int x = x0; x < x1; ++x, p += 4) {
    const uint32_t v = packPixel32(*pixels++);
    std::memcpy(p, &v, 4);
  }
}

void storeRepeated32(uint8_t* p, uint32_t value, size_t count) {
  // Multiplying the low byte by 0x01010101 repeats it four times, so equality means a byte fill
  // gives the same result.
  if (value == (value & 0xff) * 0x01010101u) {
    std::memset(p, int(value & 0xff), count * 4);  // four equal bytes
    return;
  }
#if defined(__x86_64__) && defined(__GNUC__)
  // Long stores go through the string instruction: it writes whole lines
  // without reading them first, which pays once the target is out of cache.
  if (count >= 1536) {
    // The instruction advances the pointer and counts down the length, so both are read-write
    // operands, and the memory clobber tells the compiler that the target changed. The count is in
    // pixels, not bytes.
    asm volatile("rep stosl" : "+D"(p), "+c"(count) : "a"(value) : "memory");
    return;
  }
#endif
  size_t i = 0;
#ifdef __SSE2__
  const __m128i wide = _mm_set1_epi32(int(value));
  // Blocks of 16, then 4, then single pixels: a count of 23 is stored as 16 + 4 + 3. The stores
  // accept unaligned addresses.
  for (; i + 16 <= count; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4 * i), wide);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4 * i + 16), wide);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4 * i + 32), wide);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4 * i + 48), wide);
  }
  for (; i + 4 <= count; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4 * i), wide);
#endif
  for (; i < count; ++i) std::memcpy(p + 4 * i, &value, 4);
}

void fillSolid32Bit(RasterFill* fill, int x0, int x1) {
  RasterContext* context = fill->context;
  uint32_t v;
  std::memcpy(&v, fill->solid.pattern[context->pixelRow() & 3], 4);
  // An empty or reversed span must stop here, as a negative length would become a huge unsigned
  // count.
  if (x1 > x0) storeRepeated32(context->rowPointer() + 4 * size_t(x0), v, size_t(x1 - x0));
}
