// JPEG bitmaps and the JPEG file wrapping, checked against libjpeg-turbo's own tools (cjpeg makes
// the files, djpeg decodes them for comparison) and against libjpeg called directly.
#include <gtest/gtest.h>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/foundation/memory.h"
#include "core/movie/bitmap.h"
#include "core/movie/jpeg_decoder.h"
#include "core/movie/media_wrap.h"
#include "core/movie/movie.h"
#include "core/movie/movie_writer.h"
#include "core/movie/stream_reader.h"
#include "core/movie/tag_code.h"
#include "core/render/raster/raster_image.h"
#include "tests/support/movie_builder.h"
#include "tests/support/test_core_context.h"

using namespace testmovie;

namespace {

// Pixels lie row by row with the channels interleaved and no padding. In a 37-wide RGB image,
// channel 0 of pixel (2, 1) is at (1 * 37 + 2) * 3 = 117.
struct Image {
  int width = 0, height = 0, channels = 3;  // 1 grey, 3 RGB, 4 CMYK
  std::vector<std::uint8_t> pixels;
  std::uint8_t at(int x, int y, int c) const {
    return pixels[(static_cast<std::size_t>(y) * width + x) * channels + c];
  }
};

// Smooth gradients with some detail, so the JPEG has both flat and busy blocks.
Image testImage(int width, int height, int channels) {
  Image im{width, height, channels, {}};
  im.pixels.resize(static_cast<std::size_t>(width) * height * channels);
  // The fixed seed gives the same image on every run, so a mismatch can be reproduced.
  std::uint32_t seed = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        // Unsigned arithmetic wraps at 32 bits, which this generator relies on. Bits 16 to 19
        // become the noise of 0 to 15 in the next statement.
        seed = seed * 1103515245u + 12345u;
        // A one-pixel-wide image would divide by zero without the width test. The vertical
        // gradient is strongest in channel 0 (6 per row), half that in channel 1 and absent in
        // channel 2, so swapped channels show up.
        int v = (x * 255 / (width > 1 ? width - 1 : 1)) * (c + 1) / 3 + y * 3 * (2 - c % 3) + ((seed >> 16) & 15);
        // Inverts whole 8 x 8 cells along every fifth diagonal, which puts hard edges between
        // otherwise smooth areas. The value may leave 0 to 255 here; the mask below wraps it.
        if ((x / 8 + y / 8) % 5 == 0) v = 255 - v;
        im.pixels[(static_cast<std::size_t>(y) * width + x) * channels + c] = static_cast<std::uint8_t>(v & 255);
      }
  return im;
}

// The number of colour values sets the channel count, so three values make an RGB image.
Image flatImage(int width, int height, std::vector<std::uint8_t> color) {
  Image im{width, height, static_cast<int>(color.size()), {}};
  for (int i = 0; i < width * height; ++i) im.pixels.insert(im.pixels.end(), color.begin(), color.end());
  return im;
}

// A file that can't be opened gives an empty result, not an error. readPnm then finds no magic and
// returns nothing.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream is flushed and closed when it goes out of scope, so a command started after the call
// sees the complete file.
void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Anything but one channel is labelled P6, which means three bytes per pixel, so callers must pass
// grey or RGB images.
void writePnm(const std::string& path, const Image& im) {
  std::ostringstream head;
  head << (im.channels == 1 ? "P5" : "P6") << "\n" << im.width << " " << im.height << "\n255\n";
  std::string h = head.str();
  Bytes out(h.begin(), h.end());
  out.insert(out.end(), im.pixels.begin(), im.pixels.end());
  writeFile(path, out);
}

// Binary PGM or PPM with maxval 255.
std::optional<Image> readPnm(const std::string& path) {
  Bytes b = readFile(path);
  std::size_t at = 0;
  // Skips whitespace, then collects bytes up to the next whitespace, which it leaves unread. At
  // the end of the data it returns an empty string. Header comments starting with # aren't
  // recognised, so the input must have none.
  auto token = [&]() {
    while (at < b.size() && std::isspace(b[at])) ++at;
    std::string t;
    while (at < b.size() && !std::isspace(b[at])) t += static_cast<char>(b[at++]);
    return t;
  };
  std::string magic = token();
  if (magic != "P5" && magic != "P6") return std::nullopt;
  Image im;
  im.channels = magic == "P5" ? 1 : 3;
  im.width = std::stoi(token());
  im.height = std::stoi(token());
  if (token() != "255") return std::nullopt;
  // Exactly one whitespace byte separates the maximum value from the pixels. Skipping whitespace
  // in a loop here would also swallow leading pixels such as 0x20 or 0x0a.
  ++at;
  std::size_t n = static_cast<std::size_t>(im.width) * im.height * im.channels;
  // A file with fewer pixel bytes than its header promises is rejected before the copy below could
  // run past the end.
  if (b.size() < at + n) return std::nullopt;
  im.pixels.assign(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
  return im;
}

// A fake movie side: shared tables, a count of drops and the corrupt flag.
struct FakeOwner : BitmapOwner {
  // Not owned: the test that sets it deletes the decoder itself.
  JPEGDecoder* shared = nullptr;
  int drops = 0;
  bool corrupt = false;
  std::optional<AllocationFailureScope>* failure = nullptr;  // ended by a drop when set
  JPEGDecoder* sharedJpegTables() override { return shared; }
  void dropDecodedBitmaps() override {
    ++drops;
    // Resetting the optional destroys the failure scope, so allocations work again by the time the
    // decoder retries.
    if (failure) failure->reset();
  }
  void setCorruptDataFlag() override { corrupt = true; }
};

// A copy of what the decoder produced, so tests can look at pixels after the RasterImage has been
// freed.
struct Decoded {
  bool ok = false;
  int width = 0, height = 0;
  bool transparent = false;
  std::vector<std::uint32_t> pixels;  // alpha << 24 | red << 16 | green << 8 | blue
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Wraps the body in a tag, decodes it and copies the pixels out. A refused image comes back with
// ok false, size 0 x 0 and no pixels, so callers must check ok before using at().
Decoded decodeTag(std::int32_t code, const Bytes& body, BitmapOwner* owner) {
  Bytes t = tag(code, body, true);
  RasterImage image;
  Decoded d;
  d.ok = decodeBitmap(t.data(), static_cast<std::int32_t>(t.size()), 8, &image, owner);
  if (image.pixelRows) {
    EXPECT_EQ(image.format, ImageFormat::Argb32);
    d.width = image.width;
    d.height = image.height;
    d.transparent = image.hasTransparency != 0;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) {
        std::uint32_t v;
        // Rows are rowBytes apart, which need not equal 4 * width. Copying through memcpy avoids
        // any assumption about the alignment of the row data.
        std::memcpy(&v, image.pixelRows + static_cast<std::size_t>(y) * image.rowBytes + 4 * x, 4);
        d.pixels.push_back(v);
      }
  }
  // Checks both directions: success must deliver pixels, and failure must leave none behind.
  EXPECT_EQ(d.ok, image.pixelRows != nullptr);
  image.free();
  return d;
}

// The id goes in front with its low byte first, so id 3 becomes 03 00.
Bytes withId(std::uint16_t id, const Bytes& data) {
  Bytes b{static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Packs in the same order as Decoded::pixels. For example, rgb(200, 100, 50) is 0xffc86432.
std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a = 255) {
  return a << 24 | r << 16 | g << 8 | b;
}

// Every pixel equals djpeg's output (grey expands to equal red, green and blue), alpha 255.
void expectSamePixels(const Decoded& d, const Image& reference) {
  // These assertions leave only this helper, not the calling test. They keep the loops below from
  // indexing pixels that aren't there.
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.width, reference.width);
  ASSERT_EQ(d.height, reference.height);
  int mismatches = 0;
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x) {
      std::uint32_t want = reference.channels == 1
                               ? rgb(reference.at(x, y, 0), reference.at(x, y, 0), reference.at(x, y, 0))
                               : rgb(reference.at(x, y, 0), reference.at(x, y, 1), reference.at(x, y, 2));
      // The counter goes up for each differing pixel, but only the first five are printed, so a
      // wholly wrong image doesn't flood the log.
      if (d.at(x, y) != want && ++mismatches <= 5)
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << d.at(x, y) << " want " << want;
    }
  EXPECT_EQ(mismatches, 0);
}

// libjpeg compression in memory, for what cjpeg cannot make (CMYK, tables-only and abbreviated
// streams, odd component counts).
struct Compressor {
  // The compressor object is kept between calls because it remembers which tables it has already
  // sent. That memory is what makes tables() followed by compress(im, false) give an abbreviated
  // stream.
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  unsigned char* out = nullptr;
  unsigned long size = 0;
  Compressor(int width, int height, int components, J_COLOR_SPACE space, int quality = 90) {
    // The error manager must be in place before the object is created, since creation itself
    // reports errors through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = components;
    c.in_color_space = space;
    // The defaults are derived from the input colour space and component count, so those must be
    // set first. The quality call then rescales the default tables and has to come after it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
  }
  ~Compressor() {
    jpeg_destroy_compress(&c);
    // The memory destination allocates with malloc, hence free. After take() the pointer is null
    // and this does nothing.
    std::free(out);
  }
  Bytes take() {
    Bytes b(out, out + size);
    std::free(out);
    // Clearing the pointer hands the next jpeg_mem_dest call an empty slot, so it allocates a new
    // buffer. It also prevents a second free in the destructor.
    out = nullptr;
    size = 0;
    return b;
  }
  Bytes compress(const Image& im, bool writeTables = true) {
    jpeg_mem_dest(&c, &out, &size);
    // TRUE marks all tables as unsent, so they're written again even after tables(). FALSE writes
    // just the tables not sent yet, so after tables() the stream has none.
    jpeg_start_compress(&c, writeTables ? TRUE : FALSE);
    while (c.next_scanline < c.image_height) {
      // The libjpeg interface takes non-const rows, though compression merely reads them.
      // jpeg_write_scanlines advances next_scanline, which drives this loop.
      JSAMPROW row = const_cast<JSAMPROW>(&im.pixels[static_cast<std::size_t>(c.next_scanline) * im.width * im.channels]);
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    return take();
  }
  Bytes tables() {
    jpeg_mem_dest(&c, &out, &size);
    jpeg_write_tables(&c);
    return take();
  }
};

// Decodes with libjpeg directly, as it delivers the components.
Image libjpegDecode(const Bytes& jpeg) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  // The standard error manager ends the process on a fatal error, so this helper must be given
  // valid streams.
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  // The output size and component count are settled by jpeg_start_decompress, so they can't be
  // read earlier. No output colour space is chosen, so a CMYK file arrives with four components.
  Image im{static_cast<int>(d.output_width), static_cast<int>(d.output_height), d.output_components, {}};
  im.pixels.resize(static_cast<std::size_t>(im.width) * im.height * im.channels);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &im.pixels[static_cast<std::size_t>(d.output_scanline) * im.width * im.channels];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return im;
}

// Gives each test its own temporary directory and helpers that run the command-line tools in it.
// The file names are fixed, so a second cjpeg or djpeg call in a test overwrites the files of the
// first; results are returned in memory for that reason.
class JpegFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/jpeg_test_XXXXXX";
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array and is
    // copied to dir_ afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the files go first. A name can be listed more than
    // once or never have been created; the failing remove calls don't matter.
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string path(const std::string& name) {
    files_.push_back(dir_ + "/" + name);
    return files_.back();
  }
  // cjpeg with the given options over the image.
  Bytes cjpeg(const Image& im, const std::string& options) {
    std::string in = path(im.channels == 1 ? "in.pgm" : "in.ppm"), out = path("out.jpg");
    writePnm(in, im);
    // The options are left unquoted so that the shell splits them into separate arguments, while
    // the paths are quoted.
    std::string cmd = "cjpeg " + options + " -outfile '" + out + "' '" + in + "'";
    // A fatal assertion can't be used in a function that returns a value, so a failure is recorded
    // and the test goes on with whatever file is there.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return readFile(out);
  }
  // djpeg's decode; it warns (and still writes) for damaged files.
  Image djpeg(const Bytes& jpeg) {
    std::string in = path("dj.jpg"), out = path("dj.pnm");
    writeFile(in, jpeg);
    // Without this, a djpeg run that writes nothing would leave the previous image to be read as
    // the reference.
    std::remove(out.c_str());
    std::string cmd = "djpeg -pnm -outfile '" + out + "' '" + in + "' 2>/dev/null";
    (void)std::system(cmd.c_str());
    std::optional<Image> im = readPnm(out);
    EXPECT_TRUE(im.has_value()) << "djpeg made no image";
    // The fallback is a 0 x 0 image, which can't pass the size check in expectSamePixels for a
    // decoded picture.
    return im.value_or(Image{});
  }

  std::string dir_;
  std::vector<std::string> files_;
};

}  // namespace

TEST_F(JpegFiles, CompleteJpegsDecodeExactlyAsDjpeg) {
  struct Case {
    // The channel count describes the image given to cjpeg, not the JPEG. With -grayscale, three
    // channels in still give a one-channel file, so the test below looks at the reference's
    // channels.
    int width, height, channels;
    const char* options;
  } cases[] = {
      {37, 23, 3, "-quality 75"},
      {64, 48, 3, "-quality 100 -sample 1x1"},
      {61, 45, 3, "-quality 50 -sample 2x1"},
      {300, 210, 3, "-quality 90 -optimize"},   // many input buffers
      {50, 41, 3, "-quality 80 -restart 1"},    // restart markers
      {33, 17, 1, "-quality 85 -grayscale"},    // grey
      {45, 30, 3, "-quality 85 -grayscale"},    // colour input, grey file
      {40, 40, 3, "-quality 70 -arithmetic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Bytes jpeg = cjpeg(testImage(c.width, c.height, c.channels), c.options);
    Image reference = djpeg(jpeg);
    FakeOwner owner;
    Decoded d = decodeTag(tagValue(TagCode::BitmapJPEGComplete), withId(3, jpeg), &owner);
    expectSamePixels(d, reference);
    EXPECT_FALSE(d.transparent);
    if (reference.channels == 1 && d.ok) {
      std::uint32_t p = d.at(c.width / 2, c.height / 2);
      EXPECT_EQ(p & 0xff, (p >> 8) & 0xff);
      EXPECT_EQ(p & 0xff, (p >> 16) & 0xff);
    }
    // A normal decode must not ask the owner to throw away its other bitmaps.
    EXPECT_EQ(owner.drops, 0);
  }
}

TEST_F(JpegFiles, CmykJpegsTakeHalfOfBlackFromEveryChannel) {
  Image cmyk = testImage(29, 19, 4);
  // A flat patch: c, m, y, k = 10, 20, 30, 100 gives h = 255 - 50 and 195, 185, 175.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      for (int c = 0; c < 4; ++c) cmyk.pixels[(static_cast<std::size_t>(y) * 29 + x) * 4 + c] = std::uint8_t(10 + 10 * c + (c == 3) * 60);
  // Quality 100 keeps the flat patch close to its values. The patch also fills exactly the first 8
  // x 8 block, so the busy pixels around it don't bleed into it.
  Compressor comp(29, 19, 4, JCS_CMYK, 100);
  Bytes jpeg = comp.compress(cmyk);
  // The expected colours are computed from the lossy CMYK values as libjpeg delivers them, not
  // from the source image, so the comparison below can be exact.
  Image raw = libjpegDecode(jpeg);
  ASSERT_EQ(raw.channels, 4);
  Decoded d = decodeTag(tagValue(TagCode::BitmapJPEGComplete), withId(1, jpeg), nullptr);
  ASSERT_TRUE(d.ok);
  for (int y = 0; y < raw.height; ++y)
    for (int x = 0; x < raw.width; ++x) {
      int h = 255 - raw.at(x, y, 3) / 2;
      // Heavy ink goes below zero and is clamped: k = 255 gives h = 255 - 127 = 128, and c = 200
      // would give -72.
      auto ch = [&](int c) { return static_cast<std::uint32_t>(std::max(0, h - raw.at(x, y, c))); };
      ASSERT_EQ(d.at(x, y), rgb(ch(0), ch(1), ch(2))) << x << "," << y;
    }
  std::uint32_t p = d.at(3, 3);
  // This check starts from the source values, so it allows a difference of 2 for compression loss.
  EXPECT_NEAR(static_cast<int>((p >> 16) & 0xff), 195, 2);
  EXPECT_NEAR(static_cast<int>((p >> 8) & 0xff), 185, 2);
  EXPECT_NEAR(static_cast<int>(p & 0xff), 175, 2);
}

TEST_F(JpegFiles, AbbreviatedImagesUseTheSharedTables) {
  Image im = testImage(40, 24, 3);
  Compressor comp(40, 24, 3, JCS_RGB, 80);
  // Tables first: they are marked as sent, so the abbreviated image leaves them out.
  Bytes tables = comp.tables();
  Bytes abbreviated = comp.compress(im, false);
  Bytes full = comp.compress(im);
  // Confirms that the tables really were left out; otherwise the shared-table checks below would
  // prove nothing.
  ASSERT_LT(abbreviated.size(), full.size());
  Image reference = djpeg(full);

  FakeOwner none;
  EXPECT_FALSE(decodeTag(tagValue(TagCode::BitmapJPEGSharedTables), withId(1, abbreviated), &none).ok)
      << "no tables in the movie";

  Bytes tablesTag = tag(tagValue(TagCode::JPEGSharedTables), tables, true);
  StreamReader body(tablesTag.data(), static_cast<std::int32_t>(tablesTag.size()));
  // Reading the tag header moves the reader to the tag's body, where the tables loader has to
  // start.
  ASSERT_EQ(body.readTagHeader(static_cast<std::int32_t>(tablesTag.size())), tagValue(TagCode::JPEGSharedTables));
  // The caller owns the returned decoder. It must outlive every decode that reaches it through the
  // owner.
  JPEGDecoder* shared = loadSharedJpegTables(body);
  ASSERT_NE(shared, nullptr);
  FakeOwner owner;
  owner.shared = shared;
  Bytes prefixed{0xff, 0xd9, 0xff, 0xd8};  // old tools wrote an empty stream first
  // The prefix already ends with a start marker, so the image's own two-byte marker is skipped.
  prefixed.insert(prefixed.end(), abbreviated.begin() + 2, abbreviated.end());
  // The tables serve every abbreviated image that follows, and a complete one still decodes.
  int step = 0;
  for (const Bytes* data : {&abbreviated, &abbreviated, &prefixed, &full, &abbreviated}) {
    SCOPED_TRACE(step++);
    expectSamePixels(decodeTag(tagValue(TagCode::BitmapJPEGSharedTables), withId(2, *data), &owner), reference);
  }
  // A damaged image in between leaves the tables in place for the next one.
  Bytes damaged(abbreviated.begin(), abbreviated.begin() + 30);
  // Thirty bytes end inside the frame header: 2 for the start marker, 18 for the JFIF segment,
  // then 10 of the 19 frame header bytes.
  EXPECT_FALSE(decodeTag(tagValue(TagCode::BitmapJPEGSharedTables), withId(2, damaged), &owner).ok);
  expectSamePixels(decodeTag(tagValue(TagCode::BitmapJPEGSharedTables), withId(2, abbreviated), &owner), reference);
  delete shared;

  // A tables tag holding only an end marker is an empty tables stream: complete images still
  // decode through it, abbreviated ones find no tables.
  Bytes emptyTag = tag(tagValue(TagCode::JPEGSharedTables), Bytes{0xff, 0xd9}, true);
  StreamReader emptyBody(emptyTag.data(), static_cast<std::int32_t>(emptyTag.size()));
  emptyBody.readTagHeader(static_cast<std::int32_t>(emptyTag.size()));
  // The owner still points to the decoder deleted above, so it must be given the new one before
  // the next decode.
  owner.shared = loadSharedJpegTables(emptyBody);
  ASSERT_NE(owner.shared, nullptr);
  EXPECT_FALSE(decodeTag(tagValue(TagCode::BitmapJPEGSharedTables), withId(2, abbreviated), &owner).ok);
  expectSamePixels(decodeTag(tagValue(TagCode::BitmapJPEGSharedTables), withId(2, full), &owner), reference);
  delete owner.shared;

  for (const Bytes& junk : {Bytes{1, 2, 3, 4, 5}, Bytes{}, Bytes{0xd8, 0xff, 0xd8}}) {
    Bytes t = tag(tagValue(TagCode::JPEGSharedTables), junk, true);
    StreamReader r(t.data(), static_cast<std::int32_t>(t.size()));
    r.readTagHeader(static_cast<std::int32_t>(t.size()));
    JPEGDecoder* bad = loadSharedJpegTables(r);
    EXPECT_EQ(bad, nullptr);
    // Deleting null does nothing; this frees the decoder if the expectation above fails.
    delete bad;
  }
}

TEST_F(JpegFiles, TablesStreamsAndRepeatedStartMarkersBeforeTheImage) {
  Image im = testImage(24, 16, 3);
  Compressor comp(24, 16, 3, JCS_RGB, 85);
  // Tables first: they are marked as sent, so the abbreviated image leaves them out.
  Bytes tables = comp.tables();
  Bytes abbreviated = comp.compress(im, false);
  Bytes full = comp.compress(im);
  Image reference = djpeg(full);
  // The image has no tables of its own, so it decodes correctly only if the tables from the first
  // stream are kept when the second one starts.
  Bytes tablesThenImage = tables;  // start, tables, end; then the image in the same data
  tablesThenImage.insert(tablesThenImage.end(), abbreviated.begin(), abbreviated.end());
  Bytes wrappedForm{0xff, 0xd9, 0xff, 0xd8};  // as the JPEG wrapping stores a file
  wrappedForm.insert(wrappedForm.end(), full.begin(), full.end());
  Bytes doubleStart{0xff, 0xd8};
  doubleStart.insert(doubleStart.end(), full.begin(), full.end());
  int step = 0;
  for (const Bytes* data : {&tablesThenImage, &wrappedForm, &doubleStart}) {
    SCOPED_TRACE(step++);
    expectSamePixels(decodeTag(tagValue(TagCode::BitmapJPEGComplete), withId(1, *data), nullptr), reference);
  }
  // A tables-only stream holds no image.
  EXPECT_FALSE(decodeTag(tagValue(TagCode::BitmapJPEGComplete), withId(1, tables), nullptr).ok);
}

TEST_F(JpegFiles, ProgressiveImagesAreRefused) {
  Bytes jpeg = cjpeg(testImage(32, 32, 3), "-progressive");
  FakeOwner owner;
  Decoded d = decodeTag(tagValue(TagCode::BitmapJPEGComplete), withId(1, jpeg), &owner);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(owner.drops, 0) << "a refusal is no memory shortage";
  StreamReader r(jpeg.data(), static_cast<std::int32_t>(jpeg.size()));
  // No tag header is read in this part, so the end of the data is set by hand.
  r.tagEnd = static_cast<std::int32_t>(jpeg.size());
  JPEGDecoder decoder;
  // The header of a progressive file reads normally and gives its size. The refusal comes from
  // decode(), which must leave the image without pixels.
  ASSERT_TRUE(decoder.readHeader(&r));
  EXPECT_TRUE(decoder.isProgressive());
  EXPECT_EQ(decoder.width(), 32);
  RasterImage image;
  EXPECT_FALSE(decoder.decode(&image, false));
  EXPECT_EQ(image.pixelRows, nullptr);
}

TEST_F(JpegFiles, TruncatedJpegs) {
  Bytes jpeg = cjpeg(testImage(120, 80, 3), "-quality 90");
  // Find the start of the scan: cut before it and nothing can be decoded.
  std::size_t sos = 0;
  // The search starts after the start marker and stops at the first scan marker.
  for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xff && jpeg[i + 1] == 0xda) {
      sos = i;
      break;
    }
  ASSERT_GT(sos, 0u);
  // The last cut, at sos itself, keeps every header but not one byte of the scan.
  for (std::size_t cut : {std::size_t(1), std::size_t(2), std::size_t(20), sos / 2, sos}) {
    Bytes head(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(decodeTag(tagValue(TagCode::BitmapJPEGComplete), withId(1, head), nullptr).ok) << cut;
  }
  // Cut in the scan: end markers complete the data and the rows that arrived decode as djpeg's do.
  for (std::size_t cut : {sos + 40, (sos + jpeg.size()) / 2, jpeg.size() - 2}) {
    // The three cuts leave 40 bytes from the scan marker on, about half of the scan, and
    // everything except the two-byte end marker.
    SCOPED_TRACE(cut);
    Bytes part(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(cut));
    expectSamePixels(decodeTag(tagValue(TagCode::BitmapJPEGComplete), withId(1, part), nullptr), djpeg(part));
  }
}

TEST_F(JpegFiles, UnusableHeadersAreRefusedBeforeAllocating) {
  // A frame header claiming 60000 x 60000 pixels (14 GB of pixels) over a tiny file.
  Bytes jpeg = cjpeg(testImage(16, 16, 3), "-quality 50");
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i)
    if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc0) {
      // After the marker come two length bytes and one precision byte, so the height is at offsets
      // 5 and 6 and the width at 7 and 8, high byte first. 60000 is stored as 0xea 0x60.
      jpeg[i + 5] = 60000 >> 8;
      jpeg[i + 6] = 60000 & 255;
      jpeg[i + 7] = 60000 >> 8;
      jpeg[i + 8] = 60000 & 255;
      break;
    }
  FakeOwner owner;
  EXPECT_FALSE(decodeTag(tagValue(TagCode::BitmapJPEGComplete), withId(1, jpeg), &owner).ok);
  EXPECT_EQ(owner.drops, 0) << "refused as too large, not tried and failed for memory";
  // Two components (no colour model): nothing to turn into pixels.
  Image two = testImage(16, 8, 2);
  Compressor comp(16, 8, 2, JCS_UNKNOWN, 90);
  // With an unknown colour space the components are stored unconverted, and their count comes from
  // input_components, here 2.
  jpeg_set_colorspace(&comp.c, JCS_UNKNOWN);
  Bytes odd = comp.compress(two);
  EXPECT_FALSE(decodeTag(tagValue(TagCode::BitmapJPEGComplete), withId(1, odd), nullptr).ok);
}

TEST_F(JpegFiles, AlphaPlaneLowersColoursToTheirAlpha) {
  const int w = 16, h = 8;
  Bytes jpeg = cjpeg(flatImage(w, h, {200, 100, 50}), "-quality 100 -sample 1x1 -dct int");
  Decoded base = decodeTag(tagValue(TagCode::BitmapJPEGComplete), withId(1, jpeg), nullptr);
  ASSERT_TRUE(base.ok);
  // The expected values below are built from these exact colours, so the test stops here if
  // compression changed them.
  ASSERT_EQ(base.at(5, 5), rgb(200, 100, 50)) << "flat colour survives quality 100";
  Bytes alpha;
  // Multiplying by 37 spreads the alphas over the byte range, both above and below the colours:
  // pixel 1 gets 37, and pixel 7 gets 259 % 256 = 3.
  for (int i = 0; i < w * h; ++i) alpha.push_back(static_cast<std::uint8_t>(i == 0 ? 120 : i * 37 % 256));
  for (bool shortPlane : {false, true}) {
    SCOPED_TRACE(shortPlane);
    // The short plane covers 64 of the 128 pixels. The rest must keep the opaque colours of the
    // plain decode.
    Bytes plane = shortPlane ? Bytes(alpha.begin(), alpha.begin() + w * h / 2) : alpha;
    Bytes body;
    Writer wr;
    // The body is the id, the JPEG's length, the JPEG itself, then the deflated alpha plane. The
    // length tells the decoder where the plane begins.
    wr.u16(7).u32(static_cast<std::uint32_t>(jpeg.size())).bytes(jpeg).bytes(deflateBytes(plane));
    Decoded d = decodeTag(tagValue(TagCode::BitmapJPEGWithAlpha), wr.out(), nullptr);
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(d.transparent);
    // With alpha 120, red drops from 200 to 120, while green 100 and blue 50 are already below it
    // and stay. Colours are capped at alpha, not multiplied by it.
    EXPECT_EQ(d.at(0, 0), rgb(120, 100, 50, 120));
    for (int i = 0; i < w * h; ++i) {
      std::uint32_t b = base.pixels[static_cast<std::size_t>(i)];
      std::uint32_t want = b;
      if (i < static_cast<int>(plane.size())) {
        std::uint32_t a = plane[static_cast<std::size_t>(i)];
        want = a << 24 | std::min((b >> 16) & 255, a) << 16 | std::min((b >> 8) & 255, a) << 8 | std::min(b & 255, a);
      }
      ASSERT_EQ(d.pixels[static_cast<std::size_t>(i)], want) << i;
    }
  }
  // A JPEG length past the tag ends at the tag; nothing is read beyond it.
  Writer wr;
  // The claimed length takes in the whole rest of the tag, so no alpha bytes remain and the
  // colours come out unchanged.
  wr.u16(7).u32(0x7fffffff).bytes(jpeg);
  Decoded d = decodeTag(tagValue(TagCode::BitmapJPEGWithAlpha), wr.out(), nullptr);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.at(5, 5), rgb(200, 100, 50));
}

TEST_F(JpegFiles, MemoryShortageRetriesOnceAfterDroppingDecodedBitmaps) {
  Bytes jpeg = cjpeg(testImage(64, 64, 3), "-quality 80");
  Image reference = djpeg(jpeg);
  {
    // The drop frees memory: the retry succeeds.
    std::optional<AllocationFailureScope> failure;
    failure.emplace(0);
    FakeOwner owner;
    // The owner gets the address of the optional, so its drop callback can end the shortage
    // between the first attempt and the retry.
    owner.failure = &failure;
    Decoded d = decodeTag(tagValue(TagCode::BitmapJPEGComplete), withId(1, jpeg), &owner);
    EXPECT_EQ(owner.drops, 1);
    expectSamePixels(d, reference);
  }
  {
    // Memory stays short: one retry, then the image stays empty.
    AllocationFailureScope failure(0);
    FakeOwner owner;
    Decoded d = decodeTag(tagValue(TagCode::BitmapJPEGComplete), withId(1, jpeg), &owner);
    EXPECT_FALSE(d.ok);
    // Exactly one drop shows that the decoder gives up after its retry and doesn't loop while
    // memory stays short.
    EXPECT_EQ(owner.drops, 1);
  }
}

TEST_F(JpegFiles, CorruptTagHeaderSetsTheCorruptFlag) {
  Bytes t = tag(tagValue(TagCode::BitmapJPEGComplete), Bytes(20, 0), true, 5000);
  RasterImage image;
  FakeOwner owner;
  EXPECT_FALSE(decodeBitmap(t.data(), static_cast<std::int32_t>(t.size()), 8, &image, &owner));
  // Damage is reported through the owner, separately from the failed return value.
  EXPECT_TRUE(owner.corrupt);
}

// JPEG files wrapped as movies --------------------------------------------------------------------

TEST_F(JpegFiles, WrappedJpegIsAOneFrameMovieClippedTo2880Pixels) {
  // The expected w and h are in twentieths of a pixel, after clipping each side to 2880 pixels. A
  // width of 4000 becomes 2880 * 20 = 57600, and a height of 100 becomes 2000.
  struct Case {
    int width, height, requester;
    std::int32_t w, h;
    std::uint8_t version;
  } cases[] = {
      {4000, 100, 8, 57600, 2000, kWrappedVersionFrom7},
      {30, 40, 5, 600, 800, kWrappedVersionBefore7},
      {12, 3000, 7, 240, 57600, kWrappedVersionFrom7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    Bytes file = cjpeg(testImage(c.width, c.height, 3), "-quality 60");
    MovieWriter writer;
    ASSERT_TRUE(wrapJpegAsMovie(file.data(), static_cast<std::int32_t>(file.size()), c.requester, &writer));
    const std::int32_t n = writer.length();
    StreamReader r(writer.data(), n);
    ASSERT_EQ(std::memcmp(writer.data(), "QVM", 3), 0);
    EXPECT_EQ(writer.data()[3], c.version);
    r.skip(4);
    // The header's length field counts the whole stream, including the header itself.
    EXPECT_EQ(r.readU32(), static_cast<std::uint32_t>(n));
    struct {
      std::int32_t xmin, xmax, ymin, ymax;
    } rect;
    r.readRect(rect);
    EXPECT_EQ(rect.xmin, 0);
    EXPECT_EQ(rect.xmax, c.w);
    EXPECT_EQ(rect.ymin, 0);
    EXPECT_EQ(rect.ymax, c.h);
    // The frame rate in 8.8 fixed point: 0x0C00 is 12 frames per second.
    EXPECT_EQ(r.readU16(), 0x0C00);
    EXPECT_EQ(r.readU16(), 1);

    // The bitmap: id 1, an empty stream, then the whole file.
    const std::int32_t bitmapTag = r.position;
    ASSERT_EQ(r.readTagHeader(n), tagValue(TagCode::BitmapJPEGComplete));
    // The long form has a two-byte code field followed by a four-byte length.
    EXPECT_EQ(r.tagStart + 6, r.position) << "long form";
    EXPECT_EQ(r.readU16(), 1);
    Bytes prefix(4);
    r.readBytes(prefix.data(), 4);
    EXPECT_EQ(prefix, (Bytes{0xff, 0xd9, 0xff, 0xd8}));
    // The sizes must match before the comparison below reads file.size() bytes from the stream.
    ASSERT_EQ(r.tagEnd - r.position, static_cast<std::int32_t>(file.size()));
    EXPECT_EQ(std::memcmp(writer.data() + r.position, file.data(), file.size()), 0);
    if (c.width == 4000) {
      // The stored bitmap decodes to the whole image.
      RasterImage image;
      ASSERT_TRUE(decodeBitmap(writer.data() + bitmapTag, r.tagEnd - bitmapTag, 8, &image, nullptr));
      EXPECT_EQ(image.width, 4000);
      EXPECT_EQ(image.height, 100);
      image.free();
    }
    r.position = r.tagEnd;

    // The shape: the image's rectangle, filled with the clipped bitmap.
    ASSERT_EQ(r.readTagHeader(n), tagValue(TagCode::ShapeBasic));
    EXPECT_EQ(r.tagStart + 6, r.position);
    EXPECT_EQ(r.readU16(), 2);
    r.readRect(rect);
    EXPECT_EQ(rect.xmax, c.w);
    EXPECT_EQ(rect.ymax, c.h);
    EXPECT_EQ(r.readU8(), 2);
    // Two bitmap fills are stored, the first with id 0xffff and the second with the id of the
    // bitmap tag above.
    for (std::uint32_t id : {0xffffu, 1u}) {
      EXPECT_EQ(r.readU8(), 0x41);
      EXPECT_EQ(r.readU16(), id);
      struct {
        std::int32_t a, b, c, d, tx, ty;
      } m;
      r.readMatrix(m);
      // The matrix is 16.16 fixed point. A scale of 20 turns one bitmap pixel into 20 shape units,
      // matching the rectangle.
      EXPECT_EQ(m.a, 20 << 16);
      EXPECT_EQ(m.d, 20 << 16);
      EXPECT_EQ(m.b, 0);
      EXPECT_EQ(m.tx, 0);
      EXPECT_EQ(m.ty, 0);
    }
    EXPECT_EQ(r.readU8(), 0);     // line styles
    EXPECT_EQ(r.readU8(), 0x20);  // fill bits 2, line bits 0
    EXPECT_EQ(r.readBits(1), 0u);
    EXPECT_EQ(r.readBits(5), 0x05u);  // move, fill style 1
    std::int32_t bits = static_cast<std::int32_t>(r.readBits(5));
    // The pen first moves to the bottom right corner (w, h). The field width was read just before,
    // since it varies with the size of the numbers.
    EXPECT_EQ(r.readSignedBits(bits), c.w);
    EXPECT_EQ(r.readSignedBits(bits), c.h);
    // Fill styles are numbered from 1, so 2 selects the second fill, the one with bitmap id 1.
    EXPECT_EQ(r.readBits(2), 2u);
    std::int32_t x = c.w, y = c.h;
    // From the bottom right corner the outline runs left, up, right and down, which brings it back
    // to its start.
    const std::int32_t deltas[4][2] = {{-c.w, 0}, {0, -c.h}, {c.w, 0}, {0, c.h}};
    for (const auto& delta : deltas) {
      EXPECT_EQ(r.readBits(2), 3u) << "straight edge";
      // The stored field width is two less than the real one.
      std::int32_t nb = static_cast<std::int32_t>(r.readBits(4)) + 2;
      EXPECT_EQ(r.readBits(1), 0u) << "along one axis";
      bool vertical = r.readBits(1) != 0;
      std::int32_t d = r.readSignedBits(nb);
      (vertical ? y : x) += d;
      EXPECT_EQ(vertical ? 0 : d, delta[0]);
      EXPECT_EQ(vertical ? d : 0, delta[1]);
    }
    EXPECT_EQ(x, c.w);
    EXPECT_EQ(y, c.h);
    // Six zero bits end the shape: a zero type bit and five clear flags.
    EXPECT_EQ(r.readBits(6), 0u);
    // The shape ends inside a byte, so the padding must be skipped before the position can equal
    // the tag's end.
    r.alignToByte();
    EXPECT_EQ(r.position, r.tagEnd);
    r.position = r.tagEnd;

    // The placement at depth 1 without a matrix flag.
    ASSERT_EQ(r.readTagHeader(n), tagValue(TagCode::PlaceFlagged));
    EXPECT_EQ(r.tagStart + 2, r.position) << "short form";
    EXPECT_EQ(r.readU8(), 0x02);
    EXPECT_EQ(r.readU16(), 1);
    // This is the id of the shape, not of the bitmap.
    EXPECT_EQ(r.readU16(), 2);
    struct {
      std::int32_t a, b, c, d, tx, ty;
    } m;
    r.readMatrix(m);
    EXPECT_EQ(m.a, 0x10000);
    // Moves the shape by half its size so that its centre lies on the origin. For 57600 x 2000 the
    // offsets are -28800 and -1000.
    EXPECT_EQ(m.tx, -c.w / 2);
    EXPECT_EQ(m.ty, -c.h / 2);
    EXPECT_EQ(r.position, r.tagEnd);
    ASSERT_EQ(r.readTagHeader(n), tagValue(TagCode::FrameEnd));
    EXPECT_EQ(r.tagEnd, r.position);
    EXPECT_EQ(r.tagEnd, n) << "nothing after the frame";
  }
}

TEST_F(JpegFiles, FilesThatCannotBeWrapped) {
  Bytes progressive = cjpeg(testImage(20, 20, 3), "-progressive");
  Compressor comp(8, 8, 3, JCS_RGB);
  Bytes tablesOnly = comp.tables();
  for (const Bytes* data : {&progressive, &tablesOnly}) {
    MovieWriter writer;
    EXPECT_FALSE(wrapJpegAsMovie(data->data(), static_cast<std::int32_t>(data->size()), 8, &writer));
    // A refused file must leave the writer empty, with no header or partial tag.
    EXPECT_EQ(writer.length(), 0);
  }
  // The start marker is right, but the bytes after it aren't a marker.
  Bytes junk{0xff, 0xd8, 0x00, 0x11, 0x22};
  MovieWriter writer;
  EXPECT_FALSE(wrapJpegAsMovie(junk.data(), static_cast<std::int32_t>(junk.size()), 8, &writer));
  EXPECT_EQ(writer.length(), 0);
}

// A requesting movie of a given version, or none.
class RequesterHost : public MovieHost {
 public:
  explicit RequesterHost(std::int32_t version) : version_(version) {}
  std::int32_t parentMovieVersion(const Movie&) const override { return version_; }

 private:
  std::int32_t version_;
};

TEST_F(JpegFiles, LoadedJpegFileBecomesAOneFrameMovie) {
  TestCoreContext context;
  Bytes file = cjpeg(testImage(4000, 100, 3), "-quality 60");
  // A requester version of -1 stands for no requesting movie and gets the same template as version
  // 8.
  struct Case {
    std::int32_t requester;
    std::int32_t version;
  } cases[] = {{-1, kWrappedVersionFrom7}, {6, kWrappedVersionBefore7}, {8, kWrappedVersionFrom7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requester);
    // Declared before the movie, so the host is destroyed after the movie that points to it.
    RequesterHost host(c.requester);
    Movie movie(&context, &host);
    // In uneven pieces, as a download delivers it.
    for (std::size_t at = 0; at < file.size(); at += 777)
      movie.onDataArrived(file.data() + at, static_cast<std::int32_t>(std::min<std::size_t>(777, file.size() - at)));
    // The file is recognised as a JPEG from the arriving data; the movie header is checked after
    // the data has ended.
    ASSERT_EQ(movie.loadKind, MovieLoadKind::JPEGImage);
    movie.onDataEnd();
    ASSERT_EQ(movie.headerScanned, 1);
    EXPECT_EQ(movie.version, c.version);
    EXPECT_EQ(movie.frameRect.xmin, 0);
    EXPECT_EQ(movie.frameRect.xmax, 57600);
    EXPECT_EQ(movie.frameRect.ymin, 0);
    EXPECT_EQ(movie.frameRect.ymax, 2000);
    EXPECT_EQ(movie.frameCount, 1);
    // The movie keeps the rate in 16.16 fixed point, while the stream header stores it in 8.8.
    EXPECT_EQ(movie.frameRate, 12 << 16);
    EXPECT_GE(movie.framesLoaded, 1);
    std::int32_t w = 0, h = 0;
    ASSERT_TRUE(movie.stageSizePixels(&w, &h));
    // The stage size is the frame rectangle divided by 20, so the clipped width is 57600 / 20 =
    // 2880.
    EXPECT_EQ(w, 2880);
    EXPECT_EQ(h, 100);
    // The stream holds the bitmap tag with the whole file.
    ASSERT_GT(movie.bytesAvailable, static_cast<std::int32_t>(file.size()));
  }
  // A progressive file leaves the movie empty.
  Bytes progressive = cjpeg(testImage(20, 20, 3), "-progressive");
  RequesterHost host(8);
  Movie movie(&context, &host);
  movie.onDataArrived(progressive.data(), static_cast<std::int32_t>(progressive.size()));
  movie.onDataEnd();
  // With wrapping refused, no header has been scanned and none of the file's bytes remain as
  // stream data.
  EXPECT_EQ(movie.headerScanned, 0);
  EXPECT_EQ(movie.bytesAvailable, 0);
}
