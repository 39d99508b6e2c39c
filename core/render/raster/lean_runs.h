#pragma once
// The runs of a lean pixel row, merged from its sub-rows' top changes; shared
// by the plain and the SSE2 emission.
#include <climits>

#include "core/render/raster/raster_context.h"

// Every column where some sub-row's top changes ends a run, as it would split
// the coverage runs; runs that no sub-row covers are not handed on. Within a
// sub-row the changes come in increasing x, the last at INT_MAX.
template <int kAa, class Emit>
__attribute__((always_inline)) inline void RasterContext::forEachLeanRun(Emit& emit) {
  const TopChange* at[kAa];
  RasterFill* top[kAa];
  for (int k = 0; k < kAa; ++k) {
    at[k] = subRowChanges_[k];
    top[k] = nullptr;
  }
  LeanRun run;
  int x = clip_.xmin;
  for (;;) {
    int next = INT_MAX;
#pragma GCC unroll 4
    for (int k = 0; k < kAa; ++k) {
      if (at[k]->x == x) top[k] = at[k]++->fill;
      next = at[k]->x < next ? at[k]->x : next;
    }
    if (next == INT_MAX) return;
    bool same = true;
#pragma GCC unroll 4
    for (int k = 1; k < kAa; ++k) same = same && top[k] == top[0];
    if (same) {
      // Mostly: one fill on every sub-row, or none.
      if (top[0]) {
        run.startX = x;
        run.endX = next;
        run.subRowCount = kAa;
        run.kinds = static_cast<uint8_t>(top[0]->kind);
        run.allEqual = 1;
        run.fills[0] = top[0];
        emit(static_cast<const LeanRun*>(&run));
      }
      x = next;
      continue;
    }
    int count = 0;
    uint8_t kinds = 0, allEqual = 1;
#pragma GCC unroll 4
    for (int k = 0; k < kAa; ++k) {
      RasterFill* f = top[k];
      if (!f) continue;
      if (count && f != run.fills[0]) allEqual = 0;
      run.fills[count++] = f;
      kinds |= static_cast<uint8_t>(f->kind);
    }
    run.startX = x;
    run.endX = next;
    run.subRowCount = static_cast<uint8_t>(count);
    run.kinds = kinds;
    run.allEqual = allEqual;
    emit(static_cast<const LeanRun*>(&run));
    x = next;
  }
}
