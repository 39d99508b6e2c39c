#pragma once
// What every raster context of the process shares. The process-wide context of the
// layers above holds one; a context made without it chooses its procedures alone.
struct PaletteCache;
struct RasterProcTable;

struct RasterShared {
  const RasterProcTable* rasterProcs = nullptr;  // chosen once by processor features
  PaletteCache* paletteCache = nullptr;          // made on first use
};
