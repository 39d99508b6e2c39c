// Random bodies of every bitmap tag kind into decodeBitmap, and random files into the JPEG wrapping.
// The first byte picks the tag kind, the second how the body is made: raw bytes, or a valid JPEG
// (or zlib stream) that the remaining bytes patch, so the fuzzer reaches deep into the decoders.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/movie/bitmap.h"
#include "core/movie/jpeg_decoder.h"
#include "core/movie/media_wrap.h"
#include "core/movie/movie_writer.h"
#include "core/movie/tag_code.h"
#include "core/render/raster/raster_image.h"
#include "tests/support/movie_builder.h"
#include "tests/support/test_core_context.h"

using testmovie::Bytes;

namespace {

struct Samples {
  Bytes tables;       // tables-only stream
  Bytes abbreviated;  // image without tables
  Bytes complete[3];  // RGB 4:2:0, grey, CMYK
};

Bytes compress(jpeg_compress_struct& c, int components, bool withTables) {
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  jpeg_start_compress(&c, withTables ? TRUE : FALSE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(c.image_width) * components);
  while (c.next_scanline < c.image_height) {
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(i * 13 + c.next_scanline * 7);
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  Bytes b(out, out + size);
  std::free(out);
  return b;
}

const Samples& samples() {
  static Samples s = [] {
    Samples made;
    const J_COLOR_SPACE spaces[3] = {JCS_RGB, JCS_GRAYSCALE, JCS_CMYK};
    const int components[3] = {3, 1, 4};
    for (int k = 0; k < 3; ++k) {
      jpeg_compress_struct c{};
      jpeg_error_mgr err{};
      c.err = jpeg_std_error(&err);
      jpeg_create_compress(&c);
      c.image_width = 24;
      c.image_height = 17;
      c.input_components = components[k];
      c.in_color_space = spaces[k];
      jpeg_set_defaults(&c);
      jpeg_set_quality(&c, 75, TRUE);
      if (k == 0) {
        unsigned char* out = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&c, &out, &size);
        jpeg_write_tables(&c);
        made.tables.assign(out, out + size);
        std::free(out);
        made.abbreviated = compress(c, 3, false);
      }
      made.complete[k] = compress(c, components[k], true);
      jpeg_destroy_compress(&c);
    }
    return made;
  }();
  return s;
}

struct Owner : BitmapOwner {
  JPEGDecoder* shared = nullptr;
  JPEGDecoder* sharedJpegTables() override { return shared; }
  void dropDecodedBitmaps() override {}
  void setCorruptDataFlag() override {}
};

// Patches base with (offset, value) triples from the input and maybe cuts it short.
Bytes patched(const Bytes& base, const std::uint8_t* in, std::size_t n, bool cut) {
  Bytes b = base;
  std::size_t i = 0;
  for (; i + 2 < n && i < 3 * 16; i += 3) b[(in[i] | in[i + 1] << 8) % b.size()] = in[i + 2];
  if (cut && i < n) b.resize(1 + (in[i] * b.size()) / 256);
  return b;
}

void decodeTag(std::int32_t code, const Bytes& body, Owner* owner) {
  Bytes t = testmovie::tag(code, body, true);  // exact size, so overreads show
  RasterImage image;
  decodeBitmap(t.data(), static_cast<std::int32_t>(t.size()), 8, &image, owner);
  if (image.pixelRows) {
    // Touch the first and last row.
    volatile std::uint8_t sink = image.pixelRows[0];
    sink = image.pixelRows[std::size_t(image.rowBytes) * std::size_t(image.height) - 1];
    (void)sink;
  }
  image.free();
}

Bytes withId(const Bytes& data) {
  Bytes b{1, 0};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // As in the program, a core context with a player is there while bitmaps decode.
  static TestCoreContext context;
  if (size < 2) return 0;
  const Samples& s = samples();
  const std::uint8_t kind = data[0] % 7;
  const std::uint8_t how = data[1];
  const std::uint8_t* in = data + 2;
  const std::size_t n = size - 2;
  const bool fromSample = how & 1;
  const Bytes raw(in, in + n);
  const Bytes& sample = s.complete[(how >> 1) % 3];
  Owner owner;
  switch (kind) {
    case 0:
    case 1: {  // zlib bitmaps: raw bodies, or a small header over a deflated random payload
      const std::int32_t code = kind == 0 ? tagValue(TagCode::BitmapZlib) : tagValue(TagCode::BitmapZlibRGBA);
      if (!fromSample || n < 4) {
        decodeTag(code, withId(raw), &owner);
        break;
      }
      testmovie::Writer w;
      w.u16(1).u8(in[0] % 8).u16(1 + in[1] % 100).u16(1 + in[2] % 100).u8(in[3]);
      Bytes z = testmovie::deflateBytes(Bytes(in + 4, in + n));
      if (how & 2) z.resize(z.size() / 2);
      w.bytes(z);
      decodeTag(code, w.out(), &owner);
      break;
    }
    case 2:
      decodeTag(tagValue(TagCode::BitmapJPEGComplete), withId(fromSample ? patched(sample, in, n, how & 8) : raw),
                &owner);
      break;
    case 3: {  // JPEG with an alpha plane: the stated JPEG length comes from the input too
      Bytes jpeg = fromSample ? patched(sample, in, n, how & 8) : raw;
      testmovie::Writer w;
      std::uint32_t length = (how & 16) ? static_cast<std::uint32_t>(jpeg.size()) : (n >= 4 ? in[0] | in[1] << 8 | in[2] << 16 | std::uint32_t(in[3]) << 24 : 0);
      w.u16(1).u32(length).bytes(jpeg);
      if (how & 32) w.bytes(testmovie::deflateBytes(raw));
      decodeTag(tagValue(TagCode::BitmapJPEGWithAlpha), w.out(), &owner);
      break;
    }
    case 4:
    case 5: {  // abbreviated images after shared tables (the sample's tables, or tables from the input)
      Bytes tablesBody = kind == 4 ? s.tables : patched(s.tables, in, n, how & 8);
      Bytes t = testmovie::tag(tagValue(TagCode::JPEGSharedTables), tablesBody, true);
      StreamReader r(t.data(), static_cast<std::int32_t>(t.size()));
      if (r.readTagHeader(static_cast<std::int32_t>(t.size())) < 0) break;
      owner.shared = loadSharedJpegTables(r);
      Bytes image = kind == 5 ? s.abbreviated : (fromSample ? patched(s.abbreviated, in, n, how & 8) : raw);
      decodeTag(tagValue(TagCode::BitmapJPEGSharedTables), withId(image), &owner);
      decodeTag(tagValue(TagCode::BitmapJPEGSharedTables), withId(raw), &owner);
      delete owner.shared;
      break;
    }
    case 6: {  // a loaded file wrapped as a movie; its bitmap tag then decoded
      Bytes file = fromSample ? patched(sample, in, n, how & 8) : raw;
      MovieWriter writer;
      if (!wrapJpegAsMovie(file.data(), static_cast<std::int32_t>(file.size()), how >> 4, &writer)) break;
      StreamReader r(writer.data(), writer.length());
      r.position = 8;
      struct {
        std::int32_t xmin, xmax, ymin, ymax;
      } rect;
      r.readRect(rect);
      r.skip(4);
      const std::int32_t start = r.position;
      if (r.readTagHeader(writer.length()) != tagValue(TagCode::BitmapJPEGComplete)) std::abort();
      Bytes bitmap(writer.data() + start, writer.data() + r.tagEnd);
      RasterImage image;
      decodeBitmap(bitmap.data(), static_cast<std::int32_t>(bitmap.size()), 8, &image, &owner);
      image.free();
      break;
    }
  }
  return 0;
}
