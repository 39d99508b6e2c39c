// SSE2 emission of anti-aliased rows. Mirrors RasterContext::emitCoverageRow
// step for step; only the arithmetic moves into 16-bit lanes. Every lane sum
// stays below 2^16 (at most 16 samples of 0..255), so the lanes never carry
// into each other where the word pairs would not.
#include "core/render/raster/simd_emit.h"

#ifdef PLAYER_SIMD_EMIT
#include <emmintrin.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/render/raster/lean_runs.h"
#include "core/render/raster/raster_context.h"
#include "core/render/raster/raster_pixel.h"
#include "core/render/raster/simd_pixels.h"
#include "core/render/raster/span_formats.h"
#include "core/render/raster/span_procs.h"

namespace {

inline __m128i load1(const RasterPixel* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void store1(RasterPixel* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline __m128i load2(const RasterPixel* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store2(RasterPixel* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline __m128i laneMask() { return _mm_set1_epi16(0xff); }

// Source over destination with the 256 - alpha factor, as blendWords.
inline __m128i blendPixelsSSE2(__m128i s, __m128i d) {
  const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xff), 0xff);
  const __m128i f = _mm_subs_epu16(_mm_set1_epi16(256), a);
  const __m128i scaled = _mm_and_si128(_mm_srli_epi16(_mm_mullo_epi16(f, d), 8), laneMask());
  return _mm_and_si128(_mm_add_epi16(s, scaled), laneMask());
}

// The SSE2 pixel procedures by FillKind. The image and gradient fetches share
// the plain per-pixel procedures, which already transform the device point
// with the fill matrix and the same 16.16 rounding.
using PixelProcSSE2 = __m128i (*)(RasterFill* fill, int x);

__m128i copyColorWordsSSE2(RasterFill* fill, int) { return load1(&fill->color); }

__m128i fetchImageSSE2(RasterFill* fill, int x) {
  RasterFill::imagePixel(fill, x, &fill->color);
  return load1(&fill->color);
}

__m128i fetchGradientSSE2(RasterFill* fill, int x) {
  RasterFill::gradientPixel(fill, x, &fill->color);
  return load1(&fill->color);
}

const PixelProcSSE2 kPixelProcsSSE2[4] = {copyColorWordsSSE2, fetchImageSSE2, fetchGradientSSE2,
                                          copyColorWordsSSE2};

__attribute__((always_inline)) inline __m128i colorOfSSE2(RasterFill* fill, int x, uint32_t rowKey) {
  if (fill->kind == FillKind::Solid) return load1(&fill->color);
  const uint32_t key = rowKey | (static_cast<uint32_t>(x) & 0xffff);
  if (fill->cachedPixelKey != key) {
    const __m128i c = kPixelProcsSSE2[static_cast<int>(fill->kind) & 3](fill, x);
    fill->cachedPixelKey = key;
    return c;
  }
  return load1(&fill->color);
}

// The colour at x of a fill marked opaque: an image's or gradient's own alpha
// is not used.
__attribute__((always_inline)) inline __m128i opaqueColorOfSSE2(RasterFill* fill, int x, uint32_t rowKey) {
  const __m128i c = colorOfSSE2(fill, x, rowKey);
  if (fill->kind == FillKind::Solid) return c;
  const __m128i opaqueAlpha = _mm_set_epi16(0, 0, 0, 0, 255, 0, 0, 0);
  const __m128i keepColor = _mm_set_epi16(0, 0, 0, 0, 0, -1, -1, -1);
  return _mm_or_si128(_mm_and_si128(c, keepColor), opaqueAlpha);
}

// An all-equal run resolved its first sub-row only: that colour counts once per sub-row.
template <class Run>
__attribute__((always_inline)) inline __m128i countEqualLanes(const Run* run, __m128i sum) {
  return run->allEqual ? _mm_mullo_epi16(sum, _mm_set1_epi16(static_cast<int16_t>(run->subRowCount))) : sum;
}

// The lean form: one opaque fill per covered sub-row.
__attribute__((always_inline)) inline __m128i resolveLanes(const LeanRun* run, RasterFill* const*, int x, uint32_t rowKey) {
  if (run->kinds == 0 && run->allEqual) {
    return _mm_mullo_epi16(load1(&run->fills[0]->color), _mm_set1_epi16(static_cast<int16_t>(run->subRowCount)));
  }
  const int rows = run->allEqual ? 1 : run->subRowCount;
  __m128i sum = _mm_setzero_si128();
  if (run->kinds == 0) {
    for (int i = 0; i < rows; ++i) sum = _mm_add_epi16(sum, load1(&run->fills[i]->color));
  } else {
    for (int i = 0; i < rows; ++i) sum = _mm_add_epi16(sum, opaqueColorOfSSE2(run->fills[i], x, rowKey));
  }
  return countEqualLanes(run, sum);
}

__attribute__((always_inline)) inline __m128i resolveLanes(const CoverageRun* run, RasterFill* const* store, int x, uint32_t rowKey) {
  // The common case: one solid fill on every sub-row.
  if (run->kinds == 0 && run->allEqual && !run->anyTransparent) {
    return _mm_mullo_epi16(load1(&store[run->stacks[0]]->color), _mm_set1_epi16(static_cast<int16_t>(run->subRowCount)));
  }
  const int rows = run->allEqual ? 1 : run->subRowCount;
  __m128i sum = _mm_setzero_si128();
  if (run->kinds == 0) {
    // Solid fills only: their colours, without reading each fill's kind (which
    // lies on another cache line than the colour).
    for (int i = 0; i < rows; ++i) {
      RasterFill* const* stack = store + run->stacks[i];
      const int count = run->anyTransparent ? run->fillCounts[i] : 1;
      __m128i w = load1(&stack[count - 1]->color);
      for (int j = count - 2; j >= 0; --j) w = blendPixelsSSE2(load1(&stack[j]->color), w);
      sum = _mm_add_epi16(sum, w);
    }
  } else if (run->anyTransparent) {
    for (int i = 0; i < rows; ++i) {
      RasterFill* const* stack = store + run->stacks[i];
      const int count = run->fillCounts[i];
      __m128i w = colorOfSSE2(stack[count - 1], x, rowKey);
      for (int j = count - 2; j >= 0; --j) w = blendPixelsSSE2(colorOfSSE2(stack[j], x, rowKey), w);
      sum = _mm_add_epi16(sum, w);
    }
  } else {
    for (int i = 0; i < rows; ++i) sum = _mm_add_epi16(sum, opaqueColorOfSSE2(store[run->stacks[i]], x, rowKey));
  }
  return countEqualLanes(run, sum);
}

inline __m128i normalise(__m128i sum, int shift) {
  return _mm_and_si128(_mm_srl_epi16(sum, _mm_cvtsi32_si128(shift)), laneMask());
}

inline __m128i scaleLanes(__m128i c, int factor) { return _mm_mullo_epi16(c, _mm_set1_epi16(int16_t(factor))); }

// The direct paths: when the span writer is the SIMD 32- or 16-bit writer and
// the reader is the target's own, a single pixel is read, blended and packed
// in place instead of through the reader and the writer.
enum DirectTarget : int { kNotDirect = 0, kDirect32 = 1, kDirect16 = 2 };

thread_local intptr_t gCachedWriter = -1;
thread_local int gCachedDirect = kNotDirect;

inline int directWriter(RasterWriteProc writer) {
  const intptr_t w = reinterpret_cast<intptr_t>(writer);
  if (gCachedWriter != w) {
    gCachedWriter = w;
    gCachedDirect = writer == writeSpan32BitMMX ? kDirect32 : writer == writeSpan16BitMMX ? kDirect16 : kNotDirect;
  }
  return gCachedDirect;
}

// Lanes clamped to 0..255 and packed to bytes blue, green, red, alpha.
inline __m128i pack32(__m128i lanes) {
  const __m128i clamped = _mm_sub_epi16(lanes, _mm_subs_epu16(lanes, _mm_set1_epi16(255)));
  return _mm_packus_epi16(clamped, clamped);
}

// One pixel of a 32-bit row blended over the destination (or the blank
// destination) and packed in place.
inline void blendPixel32(uint8_t* at, __m128i c, bool blank) {
  __m128i d;
  if (blank) {
    d = _mm_set_epi16(0, 0, 0, 0, 0, 255, 255, 255);
  } else {
    int v;
    std::memcpy(&v, at, 4);
    d = _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
  }
  const int packed = _mm_cvtsi128_si32(pack32(blendPixelsSSE2(c, d)));
  std::memcpy(at, &packed, 4);
}

inline void storePixel32(uint8_t* at, __m128i c) {
  const int packed = _mm_cvtsi128_si32(pack32(c));
  std::memcpy(at, &packed, 4);
}

// One pixel of a 5-5-5 or 5-6-5 row, opaque or blended over the destination
// (or the blank destination), packed in place as the 16-bit writer would.
inline void writePixel16(uint8_t* at, __m128i c, bool blank, bool is565, int threshold) {
  RasterPixel p;
  store1(&p, c);
  if (p.alpha != 255) {
    RasterPixel d{255, 255, 255, 0};
    if (!blank) {
      uint16_t v;
      std::memcpy(&v, at, 2);
      d = is565 ? expandPixel565(v) : expandPixel555(v);
    }
    store1(&p, blendPixelsSSE2(c, load1(&d)));
  }
  const uint16_t packed = packDithered16(is565, threshold, p);
  std::memcpy(at, &packed, 2);
}

// 1 to 8 pixels of one 32-bit value, as fillSolid32Bit stores them, without
// its call and length dispatch: two stores that may overlap.
inline void storeShort32(uint8_t* at, const uint8_t* pattern, int n) {
  int value;
  std::memcpy(&value, pattern, 4);
  if (n >= 4) {
    const __m128i v = _mm_shuffle_epi32(_mm_cvtsi32_si128(value), 0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 4 * n - 16), v);
  } else if (n >= 2) {
    const __m128i v = _mm_shuffle_epi32(_mm_cvtsi32_si128(value), 0);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 4 * n - 8), v);
  } else {
    std::memcpy(at, &value, 4);
  }
}

const RasterPixel kNoColor{0, 0, 0, 0};

// The fill's colour, or the zero pixel for no fill, selected without a branch:
// which sub-rows a change uncovers follows no pattern.
inline const RasterPixel* colorOrNone(const RasterFill* fill) {
#if defined(__x86_64__) && defined(__GNUC__)
  uintptr_t at = reinterpret_cast<uintptr_t>(fill) + offsetof(RasterFill, color);
  asm("test %2, %2\n\tcmovz %1, %0" : "+r"(at) : "r"(&kNoColor), "r"(fill) : "cc");
  return reinterpret_cast<const RasterPixel*>(at);
#else
  return fill ? &fill->color : &kNoColor;
#endif
}

struct InitSSE2Cache {
  InitSSE2Cache() { initSSE2Cache(); }
} gInitSSE2Cache;

}  // namespace

void initSSE2Cache() {
  gCachedWriter = -1;
  gCachedDirect = kNotDirect;
}

int RasterContext::directTarget() const {
  const int direct = directWriter(writer_);
  if (direct == kDirect32) return reader_ == readTarget32Bit || reader_ == readBlankTarget ? kDirect32 : kNotDirect;
  if (direct == kDirect16) {
    const RasterReadProc own = format_ == SurfaceFormat::Rgb565 ? readTarget565 : readTarget555;
    return reader_ == own || reader_ == readBlankTarget ? kDirect16 : kNotDirect;
  }
  return kNotDirect;
}

RasterPixel resolveSubPixelSSE2(const CoverageRun* run, RasterFill* const* store, int x, int pixelRow) {
  RasterPixel p;
  store1(&p, resolveLanes(run, store, x, static_cast<uint32_t>(pixelRow) << 16));
  return p;
}

// ---------------------------------------------------------------------------

// Targets without a direct path: through the reader and the writer.
void RasterContext::writeOpaquePixelSSE2(int x, const RasterPixel& color) {
  const __m128i c = load1(&color);
  if (color.alpha == 255) {
    writer_(this, x, x + 1, &color);
    return;
  }
  RasterPixel p;
  reader_(this, x, x + 1, &p);
  store1(&p, blendPixelsSSE2(c, load1(&p)));
  writer_(this, x, x + 1, &p);
}

void RasterContext::blendRunSSE2(int x0, int x1, const RasterPixel* colors) {
  if (directTarget() == kDirect32) {
    uint8_t* at = row_ + 4 * size_t(x0);
    const bool blank = reader_ == readBlankTarget;
    const __m128i blankPair = _mm_set_epi16(0, 255, 255, 255, 0, 255, 255, 255);
    const __m128i zero = _mm_setzero_si128();
    int x = x0;
    for (; x + 2 <= x1; x += 2, colors += 2, at += 8) {
      const __m128i d = blank ? blankPair
                              : _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)), zero);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(at), pack32(blendPixelsSSE2(load2(colors), d)));
    }
    if (x < x1) {
      int v;
      std::memcpy(&v, at, 4);
      const __m128i d = blank ? blankPair : _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero);
      const int packed = _mm_cvtsi128_si32(pack32(blendPixelsSSE2(load1(colors), d)));
      std::memcpy(at, &packed, 4);
    }
    return;
  }
  RasterPixel buffer[kSpanChunk];
  for (int c0 = x0; c0 < x1; c0 += kSpanChunk) {
    const int c1 = (x1 - c0 > kSpanChunk) ? c0 + kSpanChunk : x1;
    reader_(this, c0, c1, buffer);
    const RasterPixel* source = colors + (c0 - x0);
    int i = 0;
    for (; i + 2 <= c1 - c0; i += 2) store2(buffer + i, blendPixelsSSE2(load2(source + i), load2(buffer + i)));
    if (i < c1 - c0) store1(buffer + i, blendPixelsSSE2(load1(source + i), load1(buffer + i)));
    writer_(this, c0, c1, buffer);
  }
}

// The row of the runs that runs(emit) hands to emit one by one.
// Writes the finished partial pixel c at x. kBlendOpaque: blend it on 32-bit
// rows even when opaque, instead of storing it.
template <bool kBlendOpaque, class Lanes>
__attribute__((always_inline)) inline void RasterContext::writePendingSSE2(int x, Lanes c, int direct, bool blank,
                                                                         bool is565, const uint8_t* thresholds) {
  if (direct == kDirect32) {
    uint8_t* at = row_ + 4 * size_t(x);
    if (!kBlendOpaque && _mm_extract_epi16(c, 3) == 255) storePixel32(at, c); else blendPixel32(at, c, blank);
    return;
  }
  if (direct == kDirect16) {
    writePixel16(row_ + 2 * size_t(x), c, blank, is565, thresholds[x & 3]);
    return;
  }
  RasterPixel p;
  store1(&p, c);
  writeOpaquePixelSSE2(x, p);
}

template <class Runs>
__attribute__((always_inline)) inline void RasterContext::emitRowSSE2(int row, const Runs& runs) {
  const int s = aaShift_;
  const int m = aa_ - 1;
  beginRowDirect(row >> s);
  const uint32_t rowKey = static_cast<uint32_t>(pixelRow_) << 16;
  const int pendingShift = aa_ == 2 ? 2 : 4;
  const int wholeShift = aa_ >> 1;
  const int direct = directTarget();
  const bool blank = reader_ == readBlankTarget;
  const bool is565 = format_ == SurfaceFormat::Rgb565;
  const uint8_t* thresholds = kThresholds16 + (pixelRow_ & 3) * 4;
  int pendingX = -32000;
  __m128i pending = _mm_setzero_si128();
  auto flush = [&]() {
    if (pendingX == -32000 || _mm_extract_epi16(pending, 3) == 0) return;
    const __m128i c = normalise(pending, pendingShift);
    pending = _mm_setzero_si128();
    writePendingSSE2<false>(pendingX, c, direct, blank, is565, thresholds);
  };
  auto pend = [&](int x) {
    if (pendingX == x) return;
    flush();
    pendingX = x;
    pending = _mm_setzero_si128();
  };
  RasterPixel buffer[kSpanChunk];
  auto emit = [&](const auto* run) __attribute__((always_inline)) {
    int f = run->startX >> s;
    const int d = run->startX & m;
    const int e = run->endX >> s;
    const int t = run->endX & m;
    if (f == e) {
      const __m128i c = resolveLanes(run, stackStore_, f, rowKey);
      pend(f);
      pending = _mm_add_epi16(pending, scaleLanes(c, t - d));
    } else {
      bool resolved = false;
      __m128i solid = _mm_setzero_si128();
      if (d > 0) {
        const __m128i c = resolveLanes(run, stackStore_, f, rowKey);
        pend(f);
        pending = _mm_add_epi16(pending, scaleLanes(c, aa_ - d));
        if (run->kinds == 0) {
          solid = c;
          resolved = true;
        }
        f += 1;
      }
      if (f < e) {
        if (run->allEqual && run->subRowCount == aa_) {
          paintUniformRun(run, f, e);
        } else {
          const bool blend = run->subRowCount < aa_ || run->anyTransparent;
          for (int x0 = f; x0 < e; x0 += kSpanChunk) {
            const int x1 = (e - x0 > kSpanChunk) ? x0 + kSpanChunk : e;
            const int n = x1 - x0;
            if (run->kinds != 0) {
              for (int x = x0; x < x1; ++x) store1(buffer + (x - x0), normalise(resolveLanes(run, stackStore_, x, rowKey), wholeShift));
            } else {
              if (!resolved) {
                solid = resolveLanes(run, stackStore_, x0, rowKey);
                resolved = true;
              }
              const __m128i p = normalise(solid, wholeShift);
              const __m128i pair = _mm_unpacklo_epi64(p, p);
              int i = 0;
              for (; i + 2 <= n; i += 2) store2(buffer + i, pair);
              if (i < n) store1(buffer + i, p);
            }
            if (blend) blendRunSSE2(x0, x1, buffer); else writer_(this, x0, x1, buffer);
          }
        }
      }
      if (t > 0) {
        const __m128i c = (run->kinds == 0 && resolved) ? solid : resolveLanes(run, stackStore_, e, rowKey);
        pend(e);
        pending = _mm_add_epi16(pending, scaleLanes(c, t));
      }
    }
  };
  runs(emit);
  flush();
}

// Flattened: the partial-pixel flush and the run painters inline into the row loop.
__attribute__((flatten)) void RasterContext::emitCoverageRowSSE2(int row) {
  CoverageRun* const first = firstRun_;
  firstRun_ = cursor_ = nullptr;
  emitRowSSE2(row, [first](auto& emit) {
    for (const CoverageRun* run = first; run; run = run->next) {
      if (run->subRowCount > 0) emit(run);
    }
  });
  if (keepRuns_) firstRun_ = first;
}

__attribute__((flatten)) void RasterContext::emitLeanRowSSE2(int row) {
  if (allSolid_) {
    if (aa_ == 2) emitSolidLeanRowSSE2<2>(row); else emitSolidLeanRowSSE2<4>(row);
    return;
  }
  emitRowSSE2(row, [this](auto& emit) {
    if (aa_ == 2) forEachLeanRun<2>(emit); else forEachLeanRun<4>(emit);
  });
}

// Lean rows of solid fills only: the merge keeps each sub-row's colour and
// their sum, which is what resolveLanes would give every run, so the runs are
// painted straight from the merge.
template <int kAa>
__attribute__((always_inline)) inline void RasterContext::emitSolidLeanRowSSE2(int row) {
  constexpr int s = kAa == 2 ? 1 : 2;
  constexpr int m = kAa - 1;
  constexpr int pendingShift = kAa == 2 ? 2 : 4;
  constexpr int wholeShift = kAa >> 1;
  beginRowDirect(row >> s);
  const int direct = directTarget();
  const bool blank = reader_ == readBlankTarget;
  const bool is565 = format_ == SurfaceFormat::Rgb565;
  const uint8_t* thresholds = kThresholds16 + (pixelRow_ & 3) * 4;
  int pendingX = clip_.xmin >> s;  // the pixel where the next run starts
  __m128i pending = _mm_setzero_si128();
  auto flush = [&]() {
    if (_mm_extract_epi16(pending, 3) == 0) return;
    // Blended even when opaque: over any destination that leaves the colour
    // as it is, and spares a branch that guesses wrong.
    writePendingSSE2<true>(pendingX, normalise(pending, pendingShift), direct, blank, is565, thresholds);
  };
  RasterPixel buffer[kSpanChunk];
  const TopChange* at[kAa];
  RasterFill* top[kAa];
  __m128i colors[kAa];
  for (int k = 0; k < kAa; ++k) {
    at[k] = subRowChanges_[k];
    top[k] = nullptr;
    colors[k] = _mm_setzero_si128();
  }
  __m128i sum = _mm_setzero_si128();  // the colours of the sub-rows' fills
  int covered = 0;                    // the sub-rows with a fill
  int x = clip_.xmin;
  for (;;) {
    int next = INT_MAX;
#pragma GCC unroll 4
    for (int k = 0; k < kAa; ++k) {
      if (at[k]->x == x) {
        RasterFill* fill = at[k]++->fill;
        const __m128i c = load1(colorOrNone(fill));
        sum = _mm_add_epi16(_mm_sub_epi16(sum, colors[k]), c);
        covered += int(fill != nullptr) - int(top[k] != nullptr);
        colors[k] = c;
        top[k] = fill;
      }
      next = at[k]->x < next ? at[k]->x : next;
    }
    if (next == INT_MAX) break;
    if (covered == 0) {
      // The pending pixel is always the one where the next run starts.
      const int e = next >> s;
      if (pendingX != e) {
        flush();
        pendingX = e;
        pending = _mm_setzero_si128();
      }
      x = next;
      continue;
    }
    const int f0 = x >> s;
    const int d = x & m;
    const int e = next >> s;
    const int t = next & m;
    x = next;
    // The head pixel f0 is the pending one. A run within it only adds its
    // share; otherwise the head share (none when the run starts on a pixel
    // edge, as a pixel pended with nothing is not written) completes it.
    if (f0 == e) {
      pending = _mm_add_epi16(pending, scaleLanes(sum, t - d));
      continue;
    }
    pending = _mm_add_epi16(pending, scaleLanes(sum, (kAa - d) & m));
    flush();
    const int f = f0 + (d > 0);
    if (f < e) {
      bool same = covered == kAa;
#pragma GCC unroll 4
      for (int k = 1; k < kAa; ++k) same = same && top[k] == top[0];
      if (same) {
        RasterFill* fill = top[0];
        if (fill->spanProc == fillSolid32Bit && e - f <= 8) {
          storeShort32(row_ + 4 * size_t(f), fill->solid.pattern[pixelRow_ & 3], e - f);
        } else if (fill->spanProc) {
          fill->spanProc(fill, f, e);
        }
      } else {
        const __m128i p = normalise(sum, wholeShift);
        const __m128i pair = _mm_unpacklo_epi64(p, p);
        for (int x0 = f; x0 < e; x0 += kSpanChunk) {
          const int x1 = (e - x0 > kSpanChunk) ? x0 + kSpanChunk : e;
          const int n = x1 - x0;
          int i = 0;
          for (; i + 2 <= n; i += 2) store2(buffer + i, pair);
          if (i < n) store1(buffer + i, p);
          if (covered < kAa) blendRunSSE2(x0, x1, buffer); else writer_(this, x0, x1, buffer);
        }
      }
    }
    pendingX = e;
    pending = scaleLanes(sum, t);
  }
  flush();
}

#endif
