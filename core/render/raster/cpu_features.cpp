/*
 * Points the renderer at the SIMD or the plain pixel procedures by writing processorHasSse and
 * processorHasSse2. An explicit setPlainPixelPipeline call marks the choice as made, so a later
 * choosePixelPipelineOnce leaves it alone.
 */
#include "core/render/raster/cpu_features.h"

#include <cstdlib>

#include "core/render/raster/raster_procs.h"

#if defined(__x86_64__) && defined(__SSE2__)
#include <cpuid.h>
#define PLAYER_HAS_SIMD_PIXELS 1
#endif

namespace {

unsigned featureEdx() {
#ifdef PLAYER_HAS_SIMD_PIXELS
  unsigned a = 0, b = 0, c = 0, d = 0;
  // A processor without leaf 1 reports no features.
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  return d;
#else
  return 0;
#endif
}

}  // namespace

bool probeProcessorSse() { return (featureEdx() >> 25) & 1; }
bool probeProcessorSse2() { return (featureEdx() >> 26) & 1; }

bool plainPixelsRequested() {
  const char* v = std::getenv(kPlainPixelsVariable);
  // Unset, empty and exactly "0" mean no; "00" counts as yes.
  return v && *v && !(v[0] == '0' && v[1] == 0);
}

namespace {
bool pipelineChosen = false;
}

void choosePixelPipelineOnce() {
  if (!pipelineChosen) setPlainPixelPipeline(plainPixelsRequested());
}

void setPlainPixelPipeline(bool plain) {
  pipelineChosen = true;
  // The SIMD procedures exist only where they were compiled in.
#ifdef PLAYER_HAS_SIMD_PIXELS
  processorHasSse = !plain && probeProcessorSse();
  processorHasSse2 = !plain && probeProcessorSse2();
#else
  (void)plain;
  processorHasSse = false;
  processorHasSse2 = false;
#endif
}
