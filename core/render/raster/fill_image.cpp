// Bitmap fills: preparation, span painting through fetchers or direct copies,
// clipped borders and repeating wrap-around.
#include <cstring>

#include "core/render/raster/fill_internal.h"
#include "core/render/raster/raster_context.h"
#include "core/render/raster/raster_pixel.h"
#include "core/render/raster/span_formats.h"
#include "core/render/raster/span_procs.h"

namespace {

constexpr uint8_t kClippedStyle = 1;
constexpr uint8_t kNeverSmooth = 2;

// Accepts a horizontal step within about 0.03% of one source pixel, 65521 to 65552 in 16.16,
// without rotation or skew. The sign is dropped first, so a mirrored image with a = -65536 also
// counts. prepareImageFill then keeps nearest sampling even when smoothing is on.
bool isUnitScale(const Matrix& m) {
  const int64_t a = m.a < 0 ? -int64_t(m.a) : int64_t(m.a);
  return a >= 65521 && a <= 65552 && m.b == 0 && m.c == 0;
}

// The C++ remainder takes the sign of v, so a negative one is raised by size: -1 with size 10
// gives 9. size must be above zero, which imageSpan and imagePixel check before they call.
int64_t wrapInto(int64_t v, int64_t size) {
  v %= size;
  return v < 0 ? v + size : v;
}

// The source position of pixel x0 of the current row, in 64 bits.
void spanStart(const RasterFill* fill, int x0, int64_t* px, int64_t* py) {
  // Multiplying in 64 bits and then wrapping gives a defined result for columns past 32767. The
  // widened output lets imageSpan add many steps without overflowing.
  const Point p = fill->image.deviceToImage.transformPoint(
      Point{wrapInt32(int64_t(x0) * 65536), wrapInt32(int64_t(fill->context->pixelRow()) * 65536)});
  *px = p.x;
  *py = p.y;
}

// Packed indexed images have no bulk fetcher, nor decoder images a bilinear
// one: they are read pixel by pixel, as their clipped edges are.
bool readsPerPixel(const RasterFill* fill) {
  const ImageFormat f = fill->image.image->format;
  // Relies on the order of the enum: the packed formats are those numbered below Indexed8.
  return static_cast<int>(f) < static_cast<int>(ImageFormat::Indexed8) ||
         (f == ImageFormat::External && fill->image.bilinear);
}

// Where the colours of a span go: a buffer, or the target row.
struct BufferSink {
  RasterPixel* out;
  int x0;
  // x is a device column, so x0 is subtracted to find the slot; out[0] belongs to column x0.
  void pixels(int x, const RasterPixel* p, int n) { std::memcpy(out + (x - x0), p, sizeof(RasterPixel) * size_t(n)); }
  bool copy(RasterFill*, RasterSourcePosition*, int, int) { return false; }
};

struct TargetSink {
  RasterContext* context;
  void pixels(int x, const RasterPixel* p, int n) { context->spanWriter()(context, x, x + n, p); }
  bool copy(RasterFill* fill, RasterSourcePosition* pos, int x, int n) {
    // A direct copy writes straight into the row and passes by both the channel tables and the
    // span writer, so prepareImageFill sets one only for fills that can do without them.
    RasterCopyProc copy = fill->image.directCopy;
    if (!copy) return false;
    const int bytes = surfaceFormatBitsPerPixel(context->surfaceFormat()) / 8;
    copy(&fill->image.sampling, pos, n, context->rowPointer() + size_t(x) * size_t(bytes));
    return true;
  }
};

// One pixel read from the image itself (nearest or bilinear), without tables.
void samplePixel(const RasterFill* fill, int64_t x, int64_t y, RasterPixel* out) {
  // The channel tables are left to the callers: interior applies them to a whole chunk, so
  // applying them here as well would transform those pixels twice.
  const RasterImage* image = fill->image.image;
  if (fill->image.bilinear) {
    if (fill->image.style & kClippedStyle) {
      image->readPixelBilinear(wrapInt32(x), wrapInt32(y), out);
    } else {
      image->readPixelBilinearWrapped(wrapInt32(x), wrapInt32(y), out);
    }
  } else {
    // The shift rounds down, so a position of -0.5 falls in column -1 and not in column 0.
    const int64_t ix = x >> 16, iy = y >> 16;
    // readPixel clamps; keep the coordinates within int first.
    image->readPixel(int(ix < -1 ? -1 : ix > image->width ? image->width : ix),
                     int(iy < -1 ? -1 : iy > image->height ? image->height : iy), out);
  }
}

void readEdgePixel(const RasterFill* fill, int64_t x, int64_t y, RasterPixel* out) {
  samplePixel(fill, x, y, out);
  if (fill->image.tables) applyChannelTables(fill->image.tables, out, 1);
}

// Fetches or copies n interior pixels from a position inside the image.
template <typename Sink>
void interior(RasterFill* fill, int64_t px, int64_t py, int x, int n, Sink& sink) {
  // pos is 32 bits wide, so callers must first bring the position inside the image.
  RasterSourcePosition pos{wrapInt32(px), wrapInt32(py)};
  // A direct copy takes all n pixels at once; otherwise the span goes through the buffer in chunks
  // of at most kSpanChunk.
  if (sink.copy(fill, &pos, x, n)) return;
  RasterPixel buffer[RasterContext::kSpanChunk];
  const bool perPixel = readsPerPixel(fill);
  while (n > 0) {
    const int k = n > RasterContext::kSpanChunk ? RasterContext::kSpanChunk : n;
    if (perPixel) {
      for (int i = 0; i < k; ++i) {
        samplePixel(fill, pos.x, pos.y, &buffer[i]);
        pos.x = wrapAdd(pos.x, fill->image.sampling.xStep);
        pos.y = wrapAdd(pos.y, fill->image.sampling.yStep);
      }
    } else {
      // The fetcher has to move pos on by k steps, as the loop above does by hand, because the
      // next chunk starts from pos.
      fill->image.fetch(&fill->image.sampling, &pos, k, buffer);
    }
    if (fill->image.tables) applyChannelTables(fill->image.tables, buffer, k);
    sink.pixels(x, buffer, k);
    x += k;
    n -= k;
  }
}

template <typename Sink>
void imageSpan(RasterFill* fill, int x0, int x1, Sink& sink) {
  const RasterFill::ImagePart& im = fill->image;
  if (!im.image || !im.fetch || x0 >= x1) return;
  const int width = im.image->width, height = im.image->height;
  if (width <= 0 || height <= 0) return;
  const int64_t sx = im.deviceToImage.a, sy = im.deviceToImage.b;
  int64_t px, py;
  spanStart(fill, x0, &px, &py);
  int k = 0, n = x1 - x0;
  if (im.style & kClippedStyle) {
    // Bilinear sampling also needs the neighbours to the right and below, so the last column and
    // row count as edge: at width 10 the interior is columns 0 to 8.
    const int64_t usableW = im.bilinear ? width - 1 : width;
    const int64_t usableH = im.bilinear ? height - 1 : height;
    // The position moves along a straight line and the usable area is a rectangle, so the inside
    // pixels of a span are consecutive. Trimming from both ends therefore finds them all.
    auto outside = [&](int i) {
      const int64_t x = px + i * sx, y = py + i * sy;
      return x < 0 || y < 0 || (x >> 16) >= usableW || (y >> 16) >= usableH;
    };
    RasterPixel p;
    while (k < n && outside(k)) {
      readEdgePixel(fill, px + k * sx, py + k * sy, &p);
      sink.pixels(x0 + k, &p, 1);
      ++k;
    }
    // Works from the right end inwards. When the whole span lies outside, the first loop has
    // painted it all and k equals n, so no pixel is painted twice.
    while (n > k && outside(n - 1)) {
      readEdgePixel(fill, px + (n - 1) * sx, py + (n - 1) * sy, &p);
      sink.pixels(x0 + n - 1, &p, 1);
      --n;
    }
    if (k < n) interior(fill, px + k * sx, py + k * sy, x0 + k, n - k, sink);
    return;
  }
  // Repeating: every chunk starts inside [0, width) x [0, height) and ends
  // before the position leaves it.
  const int64_t w16 = int64_t(width) << 16, h16 = int64_t(height) << 16;
  while (k < n) {
    px = wrapInto(px, w16);
    py = wrapInto(py, h16);
    int64_t length = n - k;
    if (sx > 0) {
      // Counts the pixels before the position reaches w16, rounded up. Width 2, px = 65536 and sx
      // = 32768 give (65536 + 32767) / 32768 = 2: the pixels at 65536 and 98304. The next would be
      // at 131072, which is the width.
      const int64_t fit = (w16 - px + sx - 1) / sx;
      if (fit < length) length = fit;
    } else if (sx < 0) {
      // Moving left, position 0 still belongs to the image, hence the added 1: px = 65536 and sx =
      // -32768 give 3 pixels, at 65536, 32768 and 0.
      const int64_t fit = px / -sx + 1;
      if (fit < length) length = fit;
    }
    if (sy > 0) {
      const int64_t fit = (h16 - py + sy - 1) / sy;
      if (fit < length) length = fit;
    } else if (sy < 0) {
      const int64_t fit = py / -sy + 1;
      if (fit < length) length = fit;
    }
    if (length < 1) length = 1;
    interior(fill, px, py, x0 + k, int(length), sink);
    // This may step past an edge; the next round wraps the position back before using it.
    px += length * sx;
    py += length * sy;
    k += int(length);
  }
}

}  // namespace

// Has to run before the fill is painted: it chooses the span, colour and fetch procedures and
// fills the sampling record they work from. An image that cannot be sampled turns the fill into a
// solid one, which still counts as prepared.
void prepareImageFill(RasterFill* fill) {
  RasterContext* context = fill->context;
  RasterFill::ImagePart& im = fill->image;
  RasterImage* image = im.image;
  // The context keeps a fill's last computed pixel under a row and column key; without this reset
  // a colour from an earlier image or matrix could be reused.
  fill->cachedPixelKey = kNoCachedPixel;
  const int f = image ? static_cast<int>(image->format) : -1;
  if (!image || f >= kImageFormatCount || (image->format != ImageFormat::External && !image->pixelRows)) {
    // Nothing to sample: the fill paints its solid colour.
    fill->kind = FillKind::Solid;
    fill->spanProc = RasterFill::paintSolidSpan;
    fill->colorProc = RasterFill::blendSolid;
    fill->prepared = 1;
    return;
  }
  fill->spanProc = RasterFill::paintImageSpan;
  // An opaque image overwrites the buffer it is handed; a transparent one is blended over what the
  // lower fills left there.
  fill->colorProc = fill->transparent ? RasterFill::blendImage : RasterFill::imageColors;
  image->lock();
  RasterImageSampling& s = im.sampling;
  s.fill = fill;
  s.xStep = im.deviceToImage.a;
  s.yStep = im.deviceToImage.b;
  s.pixelRows = image->lockedRows;
  s.rowBytes = image->rowBytes;
  s.firstPaletteEntry = image->palette ? &image->palette->entries[0][0] : nullptr;
  s.width = image->width;
  s.height = image->height;
  s.inverseCube = targetInverseCube(context);
  s.externalImage = image->externalImage;

  im.tables = nullptr;
  const ChannelTransform& t = im.transform;
  if (t.flags) {
    auto* tables = static_cast<ChannelTables*>(context->tablePool().takeBlock());
    // Without a block, tables stays null and the image is painted untransformed.
    if (tables) {
      tables->premultiplied = (t.alphaMultiplier < 256 || t.alphaAddend < 0 || fill->transparent) ? 1 : 0;
      buildChannelTable(t.redMultiplier, t.redAddend, tables->red);
      buildChannelTable(t.greenMultiplier, t.greenAddend, tables->green);
      buildChannelTable(t.blueMultiplier, t.blueAddend, tables->blue);
      buildChannelTable(t.alphaMultiplier, t.alphaAddend, tables->alpha);
      tables->alpha[0] = 0;  // a fully transparent pixel stays transparent
    }
    im.tables = tables;
  }

  const RasterProcTable* procs = context->procs();
  im.directCopy = nullptr;
  const bool smooth = context->smoothing && !(im.style & kNeverSmooth) && !isUnitScale(im.deviceToImage);
  if (smooth) {
    im.bilinear = 1;
    im.fetch = processorHasSse ? procs->simdBilinearFetchers[f]
               : fill->transparent ? procs->bilinearPairFetchers[f]
                                   : procs->bilinearFetchers[f];
  } else {
    im.bilinear = 0;
    im.fetch = procs->nearestFetchers[f];
    const SurfaceFormat target = context->surfaceFormat();
    // A direct copy would skip the span writer, so 8-bit targets in dither mode 2 go without one.
    const bool diffused = target == SurfaceFormat::Indexed8 && context->ditherMode == 2;
    if (!im.tables && !diffused && static_cast<int>(target) < kSurfaceFormatCount) {
      im.directCopy = procs->directCopies[static_cast<int>(target)][f];
    }
  }
  fill->prepared = 1;
}

void RasterFill::paintImageSpan(RasterFill* fill, int x0, int x1) {
  const ImagePart& im = fill->image;
  // An unscaled 32-bit image over a span that lies inside it, clipped or
  // repeating alike: one row copy, as the direct copy would make it.
  if (im.directCopy == copyNearest32To32 && im.sampling.xStep == 0x10000 && im.sampling.yStep == 0 && im.fetch &&
      im.sampling.pixelRows && x0 < x1) {
    int64_t px, py;
    spanStart(fill, x0, &px, &py);
    const int64_t column = px >> 16, row = py >> 16;
    // The step is exactly one pixel, so the source columns are consecutive. From column 3 of an
    // image 10 pixels wide, a span of up to 7 pixels fits; a longer one takes the general path,
    // which handles the edges.
    if (px >= 0 && py >= 0 && column + (x1 - x0) <= im.sampling.width && row < im.sampling.height) {
      std::memcpy(fill->context->rowPointer() + 4 * size_t(x0),
                  im.sampling.pixelRows + size_t(row) * size_t(im.sampling.rowBytes) + 4 * size_t(column),
                  4 * size_t(x1 - x0));
      return;
    }
  }
  TargetSink sink{fill->context};
  imageSpan(fill, x0, x1, sink);
}

void RasterFill::imageColors(RasterFill* fill, int x0, int x1, RasterPixel* pixels) {
  BufferSink sink{pixels, x0};
  imageSpan(fill, x0, x1, sink);
}

// colors holds kSpanChunk pixels, so the span must not be longer; compositeSpan calls the colour
// procedures with chunks of at most that size.
void RasterFill::blendImage(RasterFill* fill, int x0, int x1, RasterPixel* pixels) {
  RasterPixel colors[RasterContext::kSpanChunk];
  BufferSink sink{colors, x0};
  imageSpan(fill, x0, x1, sink);
  blendPixelsOver(colors, pixels, x1 - x0);
}

void RasterFill::imagePixel(RasterFill* fill, int x, RasterPixel* out) {
  const ImagePart& im = fill->image;
  // colorOf passes the fill's own colour as out, so in that case the colour stays as it was.
  if (!im.image || !im.fetch || im.image->width <= 0 || im.image->height <= 0) {
    *out = fill->color;
    return;
  }
  int64_t px, py;
  spanStart(fill, x, &px, &py);
  if (im.style & kClippedStyle) {
    readEdgePixel(fill, px, py, out);
    return;
  }
  RasterSourcePosition pos{wrapInt32(wrapInto(px, int64_t(im.image->width) << 16)),
                           wrapInt32(wrapInto(py, int64_t(im.image->height) << 16))};
  if (readsPerPixel(fill)) {
    samplePixel(fill, pos.x, pos.y, out);
  } else {
    im.fetch(&im.sampling, &pos, 1, out);
  }
  // The clipped branch has already applied the tables in readEdgePixel, so this step serves the
  // repeating one.
  if (im.tables) applyChannelTables(im.tables, out, 1);
}
