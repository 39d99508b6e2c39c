/*
 * Decodes JPEG data from a StreamReader into a 32-bit RasterImage by way of a glue layer over the
 * JPEG library. open creates the glue once and reads a header; decodeToBitmap then needs an image
 * header, starts the library and reads row after row into the locked image. The glue outlives a
 * single image, so one decoder can read tables first and take images from other sources through
 * setSource. Failures tell fail whether memory ran out, which lets callers decide on a retry.
 */
#include "core/movie/jpeg_decoder.h"

#include <bit>
#include <cstring>

#include "core/foundation/memory.h"
#include "core/render/raster/raster_image.h"

namespace {

// The glue calls this with the reader given to setSource, so that reader must live until another
// source or null replaces it.
extern "C" std::int32_t readFromStream(void* context, std::uint8_t* destination, std::int32_t n) {
  return static_cast<StreamReader*>(context)->readBytes(destination, n);
}

inline std::uint32_t packPixel(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  // Alpha is always 255: red 1, green 2, blue 3 give 0xff010203.
  return blue | green << 8 | red << 16 | 0xff000000u;
}

void convertRow(const std::uint8_t* in, std::uint32_t* out, std::int32_t width, std::int32_t components) {
  switch (components) {
    case 1:
      for (std::int32_t x = 0; x < width; ++x) out[x] = packPixel(in[x], in[x], in[x]);
      break;
    case 3:
      for (std::int32_t x = 0; x < width; ++x, in += 3) out[x] = packPixel(in[0], in[1], in[2]);
      break;
    case 4:
      // The library delivers CMYK inverted; half of k darkens all three channels.
      for (std::int32_t x = 0; x < width; ++x, in += 4) {
        // Input 200, 100, 50 with k 101 gives h = 205 and the colour 5, 105, 155. With k 255, h is
        // 128 and 200 would give -72, hence the clamp to 0.
        std::int32_t h = 255 - in[3] / 2;
        std::int32_t r = h - in[0], g = h - in[1], b = h - in[2];
        out[x] = packPixel(static_cast<std::uint32_t>(r < 0 ? 0 : r), static_cast<std::uint32_t>(g < 0 ? 0 : g),
                           static_cast<std::uint32_t>(b < 0 ? 0 : b));
      }
      break;
  }
}

}  // namespace

// Zeroed glue reads as not created, which the other methods test before they use it.
JPEGDecoder::JPEGDecoder() { std::memset(&glue_, 0, sizeof glue_); }

JPEGDecoder::~JPEGDecoder() { jpegGlueDestroy(&glue_); }

bool JPEGDecoder::open(StreamReader* reader) {
  if (!glue_.created && !jpegGlueCreate(&glue_)) return fail(true);
  setSource(reader);
  // Only kJpegNoHeader fails, so data holding just tables opens too; decodeToBitmap later insists
  // on an image header.
  if (jpegGlueReadHeader(&glue_, 0) == kJpegNoHeader) return fail(glue_.error.outOfMemory != 0);
  return true;
}

bool JPEGDecoder::readHeader(StreamReader* reader) { return open(reader); }

void JPEGDecoder::setSource(StreamReader* reader) {
  reader_ = reader;
  if (!glue_.created) return;
  // An image begun from the old input cannot go on from the new one.
  if (glue_.started || glue_.headerState == kJpegImageHeader) jpegGlueAbort(&glue_);
  if (reader)
    jpegGlueSetSource(&glue_, readFromStream, reader);
  else
    jpegGlueSetSource(&glue_, nullptr, nullptr);
}

bool JPEGDecoder::isProgressive() {
  if (!glue_.created || jpegGlueReadHeader(&glue_, 1) != kJpegImageHeader) return false;
  return glue_.decompress.progressive_mode != 0;
}

std::int32_t JPEGDecoder::width() const {
  // The size is known only once an image header was read; until then the answer is 0.
  return glue_.headerState == kJpegImageHeader || glue_.started ? static_cast<std::int32_t>(glue_.decompress.image_width)
                                                                : 0;
}

std::int32_t JPEGDecoder::height() const {
  return glue_.headerState == kJpegImageHeader || glue_.started
             ? static_cast<std::int32_t>(glue_.decompress.image_height)
             : 0;
}

bool JPEGDecoder::decode(RasterImage* image, bool withAlpha) {
  if (!image || !decodeToBitmap(image)) return false;
  // This only sets the flag. The pixels still have alpha 255 until the caller applies an alpha
  // plane.
  if (withAlpha) image->hasTransparency = 1;
  return true;
}

bool JPEGDecoder::decodeToBitmap(RasterImage* image) {
  // Cleared first, so that a failure from an earlier attempt is not taken for one of this decode.
  failedForMemory_ = false;
  if (!glue_.created) return fail(false);
  // A decoder opened on tables alone reads the header of the image from its present source here.
  if (jpegGlueReadHeader(&glue_, 1) != kJpegImageHeader) return fail(glue_.error.outOfMemory != 0);
  jpeg_decompress_struct& d = glue_.decompress;
  // Size from the file, checked before the library or we allocate for it.
  std::size_t bytes = std::size_t(d.image_width) * std::size_t(d.image_height) * 4;
  // Progressive, empty and oversized images are all refused before any rows exist. The abort ends
  // the begun image so the glue can take another.
  if (d.progressive_mode || bytes == 0 || bytes > kMaxJpegImageBytes) {
    jpegGlueAbort(&glue_);
    return fail(false);
  }
#ifdef JCS_ALPHA_EXTENSIONS
  // Grey and colour images come out of the library already in the 32-bit layout (the same
  // values as its RGB output, alpha 255), straight into the image rows.
  const bool direct = d.jpeg_color_space == JCS_GRAYSCALE || d.jpeg_color_space == JCS_YCbCr ||
                      d.jpeg_color_space == JCS_RGB;
  // The pixel is one 32-bit word with alpha on top, so its bytes in memory run B, G, R, A on
  // little-endian machines and A, R, G, B on others. The choice must be made before the library
  // starts.
  if (direct) d.out_color_space = std::endian::native == std::endian::little ? JCS_EXT_BGRA : JCS_EXT_ARGB;
#else
  const bool direct = false;
#endif
  if (!jpegGlueStart(&glue_)) return fail(glue_.error.outOfMemory != 0);
  const std::int32_t width = static_cast<std::int32_t>(d.output_width);
  const std::int32_t height = static_cast<std::int32_t>(d.output_height);
  const std::int32_t components = d.output_components;
  // Direct output must be whole 4-byte pixels; otherwise convertRow can handle only 1, 3 or 4
  // components.
  if (direct ? components != 4 : components != 1 && components != 3 && components != 4) {
    jpegGlueAbort(&glue_);
    return fail(false);
  }
  // Rows of another size or format cannot take this image.
  if (image->pixelRows &&
      (image->format != ImageFormat::Argb32 || image->width != width || image->height != height)) {
    image->free();
  }
  // Rows that already fit are reused and overwritten.
  if (!image->pixelRows && !image->allocate(ImageFormat::Argb32, width, height, nullptr)) {
    image->free();
    jpegGlueAbort(&glue_);
    return fail(true);
  }
  std::uint8_t* row = nullptr;
  // Library output with other components needs a buffer of one row for convertRow. For direct
  // output row stays null.
  if (!direct) {
    row = static_cast<std::uint8_t*>(allocateMemory(std::size_t(components) * std::size_t(width)));
    if (!row) {
      image->free();
      jpegGlueAbort(&glue_);
      return fail(true);
    }
  }
  image->lock();
  for (std::int32_t y = 0; y < height; ++y) {
    // Rows are found through rowBytes, so their spacing is left to the image.
    std::uint8_t* out = image->lockedRows + std::size_t(y) * std::size_t(image->rowBytes);
    if (!jpegGlueReadRow(&glue_, direct ? out : row)) {
      // One failed row discards the whole image, so callers never see a partly decoded one. The
      // memory flag is read before the cleanup.
      bool memory = glue_.error.outOfMemory != 0;
      image->unlock();
      image->free();
      freeMemory(row);
      return fail(memory);
    }
    if (!direct) convertRow(row, reinterpret_cast<std::uint32_t*>(out), width, components);
  }
  image->unlock();
  freeMemory(row);
  // The pixels are all there; trouble after the last row does not undo them.
  jpegGlueFinish(&glue_);
  return true;
}
