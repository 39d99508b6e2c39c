// Bitmaps and sounds in a movie's dictionary: decoding on first use, the shared JPEG tables, dropping
// decoded images under memory pressure, and what goes with a record. JPEG data is made and checked
// with libjpeg itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/movie/bitmap.h"
#include "core/movie/media_wrap.h"
#include "core/movie/movie.h"
#include "core/movie/sound_channel.h"
#include "core/movie/sound_decoder.h"
#include "core/movie/sound_mixer.h"
#include "core/movie/tag_code.h"
#include "core/movie/timeline_stage.h"
#include "core/render/display/display_node.h"
#include "core/render/raster/raster_image.h"
#include "tests/movie/fake_movie_host.h"
#include "tests/support/movie_builder.h"
#include "tests/support/test_core_context.h"

using namespace testmovie;

namespace {

// An RGB image with gradients and a little noise.
Bytes testPixels(int width, int height) {
  Bytes p(static_cast<std::size_t>(width) * height * 3);
  std::uint32_t seed = 7;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1103515245u + 12345u;
        p[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
            static_cast<std::uint8_t>((x * (c + 1) + y * 5 + ((seed >> 16) & 7)) & 255);
      }
  return p;
}

struct Compressor {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  Compressor(int width, int height) {
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
  }
  ~Compressor() { jpeg_destroy_compress(&c); }
  Bytes finish(unsigned char* out, unsigned long size) {
    Bytes b(out, out + size);
    std::free(out);
    return b;
  }
  Bytes image(const Bytes& pixels, bool withTables = true) {
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    jpeg_start_compress(&c, withTables ? TRUE : FALSE);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = const_cast<JSAMPROW>(&pixels[static_cast<std::size_t>(c.next_scanline) * c.image_width * 3]);
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    return finish(out, size);
  }
  Bytes tables() {
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    jpeg_write_tables(&c);
    return finish(out, size);
  }
};

// libjpeg's own decoding of a complete file, as 32-bit pixels a << 24 | r << 16 | g << 8 | b.
std::vector<std::uint32_t> libjpegPixels(const Bytes& jpeg, int* width, int* height) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  *width = static_cast<int>(d.output_width);
  *height = static_cast<int>(d.output_height);
  std::vector<std::uint32_t> pixels;
  Bytes row(static_cast<std::size_t>(d.output_width) * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
    for (std::size_t x = 0; x < d.output_width; ++x)
      pixels.push_back(0xff000000u | row[3 * x] << 16 | row[3 * x + 1] << 8 | row[3 * x + 2]);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return pixels;
}

std::vector<std::uint32_t> pixelsOf(const RasterImage& image) {
  std::vector<std::uint32_t> pixels;
  if (!image.pixelRows) return pixels;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      std::uint32_t v;
      std::memcpy(&v, image.pixelRows + static_cast<std::size_t>(y) * image.rowBytes + 4 * x, 4);
      pixels.push_back(v);
    }
  return pixels;
}

Bytes withId(std::uint16_t id, const Bytes& data) {
  Writer w;
  w.u16(id).bytes(data);
  return w.out();
}

// What the timeline's definition tags file: bitmaps from their tag's first header byte to its end,
// shapes with their bounds, and the first shared-tables tag.
void fileDefinitions(Movie& movie) {
  StreamReader r(movie.streamData(), movie.bytesAvailable, movie.version);
  r.limit = movie.totalLength;
  r.position = movie.firstTagPosition;
  for (;;) {
    std::int32_t code = r.readTagHeader(movie.bytesAvailable);
    if (code <= 0) return;
    StreamReader body = r;
    switch (static_cast<TagCode>(code)) {
      case TagCode::BitmapJPEGSharedTables:
      case TagCode::BitmapZlib:
      case TagCode::BitmapJPEGComplete:
      case TagCode::BitmapJPEGWithAlpha:
      case TagCode::BitmapZlibRGBA:
        if (CharacterRecord* record = movie.createCharacter(body.readU16())) {
          record->kind = CharacterKind::Bitmap;
          record->tagCode = static_cast<std::uint8_t>(code);
          record->dataOffset = r.tagStart;
          record->dataEnd = r.tagEnd;
        }
        break;
      case TagCode::ShapeBasic:
        if (CharacterRecord* record = movie.createCharacter(body.readU16())) {
          record->kind = CharacterKind::Shape;
          record->tagCode = static_cast<std::uint8_t>(code);
          body.readRect(record->bounds);
          record->dataOffset = body.position;
          record->dataEnd = r.tagEnd;
        }
        break;
      case TagCode::JPEGSharedTables: movie.readSharedJpegTables(body); break;
      default: break;
    }
    r.position = r.tagEnd;
  }
}

// A stage that keeps what is placed; the shared-tables tag goes to the movie as the player does.
class PlacingStage : public TimelineStage {
 public:
  DisplayNode root;
  std::vector<std::pair<std::int32_t, CharacterRecord*>> placed;  // depth, character
  DisplayNode* placeNode(DisplayNode*, const PlacementRecord& fields) override {
    placed.push_back({fields.depth, fields.character});
    return nullptr;
  }
  DisplayNode* moveNode(DisplayNode*, const PlacementRecord&) override { return nullptr; }
  bool removeAtDepth(DisplayNode*, std::int32_t) override { return false; }
  DisplayNode* placeLevelPlaceholder(Timeline&, CharacterRecord*) override { return &root; }
  void setBackground(std::uint32_t, std::int32_t) override {}
  void beginRebuild(DisplayNode*) override {}
  void endRebuild() override {}
  void setTabOrder(DisplayNode*, std::int32_t, std::int32_t) override {}
  void queueFrameActions(Timeline&, const std::uint8_t*, std::int32_t) override {}
  void queueInitActions(Timeline&, const std::uint8_t*, std::int32_t) override {}
  void fireClipEvent(Timeline&, ClipEvent) override {}
  void setScriptLimits(std::int32_t, std::int32_t) override {}
  void setCorruptDataFlag() override { ++corrupt; }
  void jpegSharedTables(Timeline& timeline, const StreamReader& body) override {
    timeline.movie->readSharedJpegTables(body);
  }
  int corrupt = 0;
};

class MovieBitmaps : public ::testing::Test {
 protected:
  // A movie of the given tags, loaded whole, with its definitions filed.
  void load(Movie& movie, const MovieBuilder& builder) {
    Bytes stream = builder.build();
    movie.onDataArrived(stream.data(), static_cast<std::int32_t>(stream.size()));
    movie.onDataEnd();
    ASSERT_EQ(movie.errorCode, 0);
    fileDefinitions(movie);
  }
  TestCoreContext context;
  FakeMovieHost host;
};

TEST_F(MovieBitmaps, JpegFileLoadedAsAMovie) {
  Bytes jpeg = Compressor(4000, 100).image(testPixels(4000, 100));
  Movie movie(&context, &host);
  // In pieces, as a loader delivers a file: the whole file is kept until the load ends.
  for (std::size_t at = 0; at < jpeg.size(); at += 4096)
    movie.onDataArrived(jpeg.data() + at, static_cast<std::int32_t>(std::min<std::size_t>(4096, jpeg.size() - at)));
  EXPECT_EQ(movie.loadKind, MovieLoadKind::JPEGImage);
  EXPECT_EQ(movie.bytesAvailable, 0);
  movie.onDataEnd();
  EXPECT_EQ(host.trusted, 1);
  ASSERT_EQ(movie.errorCode, 0);
  EXPECT_EQ(movie.bytesAvailable, movie.totalLength);
  EXPECT_EQ(movie.frameRect.xmax, 57600);
  EXPECT_EQ(movie.frameRect.ymax, 2000);
  std::int32_t w = 0, h = 0;
  ASSERT_TRUE(movie.stageSizePixels(&w, &h));
  EXPECT_EQ(w, 2880);
  EXPECT_EQ(h, 100);
  EXPECT_EQ(movie.frameCount, 1);
  EXPECT_EQ(movie.framesLoaded, kAllFramesLoaded);

  // The timeline plays the first frame: it files both definitions and places the shape.
  PlacingStage stage;
  movie.stageOverride = &stage;
  EXPECT_EQ(movie.gotoFrame(0, false), 0);
  EXPECT_EQ(stage.corrupt, 0);
  // The image, its shape, and the placeholder the timeline put on stage for the movie itself.
  EXPECT_EQ(movie.characterCount(), 3);
  ASSERT_NE(movie.findCharacter(kLevelRootPlaceholderId), nullptr);
  EXPECT_EQ(movie.findCharacter(kLevelRootPlaceholderId)->kind, CharacterKind::LevelRootPlaceholder);
  CharacterRecord* shape = movie.findCharacter(kWrappedImageShapeId);
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->kind, CharacterKind::Shape);
  EXPECT_EQ(shape->bounds.xmax, 57600);
  EXPECT_EQ(shape->bounds.ymax, 2000);
  CharacterRecord* bitmap = movie.findCharacter(kWrappedImageBitmapId);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->tagCode, tagValue(TagCode::BitmapJPEGComplete));
  EXPECT_EQ(Movie::bitmapImage(bitmap), nullptr);  // nothing is decoded before it is used
  RasterImage* image = movie.decodeCharacterBitmap(bitmap);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(stage.placed.size(), 1u);
  EXPECT_EQ(stage.placed[0].first, 1);
  EXPECT_EQ(stage.placed[0].second, shape);
  // The whole image is kept; the shape clips it.
  int width = 0, height = 0;
  std::vector<std::uint32_t> want = libjpegPixels(jpeg, &width, &height);
  EXPECT_EQ(image->width, 4000);
  EXPECT_EQ(image->height, 100);
  EXPECT_TRUE(pixelsOf(*image) == want);
  // Decoded once: the same image comes back.
  EXPECT_EQ(movie.decodeCharacterBitmap(bitmap), image);
}

TEST_F(MovieBitmaps, ProgressiveJpegLeavesTheMovieEmpty) {
  Compressor progressive(40, 30);
  jpeg_simple_progression(&progressive.c);
  Bytes jpeg = progressive.image(testPixels(40, 30));
  Movie movie(&context, &host);
  movie.onDataArrived(jpeg.data(), static_cast<std::int32_t>(jpeg.size()));
  movie.onDataEnd();
  EXPECT_EQ(movie.bytesAvailable, 0);
  EXPECT_FALSE(movie.headerScanned);
}

TEST_F(MovieBitmaps, DroppedImagesDecodeAgain) {
  Bytes jpeg = Compressor(64, 48).image(testPixels(64, 48));
  // A 2 x 2 image of 32-bit pixels, stored A, R, G, B.
  Bytes argb = {0xff, 10, 20, 30, 0xff, 40, 50, 60, 0xff, 70, 80, 90, 0xff, 100, 110, 120};
  Writer lossless;
  lossless.u16(3).u8(5).u16(2).u16(2).bytes(deflateBytes(argb));
  MovieBuilder builder;
  builder.add(tagValue(TagCode::BitmapJPEGComplete), withId(4, jpeg), true);
  builder.add(tagValue(TagCode::BitmapZlib), lossless.out());
  builder.frame().end();
  Movie movie(&context, &host);
  load(movie, builder);
  CharacterRecord* photo = movie.findCharacter(4);
  CharacterRecord* small = movie.findCharacter(3);
  ASSERT_NE(photo, nullptr);
  ASSERT_NE(small, nullptr);
  RasterImage* photoImage = movie.decodeCharacterBitmap(photo);
  RasterImage* smallImage = movie.decodeCharacterBitmap(small);
  ASSERT_NE(photoImage, nullptr);
  ASSERT_NE(smallImage, nullptr);
  std::vector<std::uint32_t> photoPixels = pixelsOf(*photoImage);
  EXPECT_EQ(pixelsOf(*smallImage), (std::vector<std::uint32_t>{0xff0a141e, 0xff28323c, 0xff46505a, 0xff646e78}));

  // A locked image is in use by a drawing: it stays.
  smallImage->lock();
  movie.dropDecodedBitmaps();
  EXPECT_EQ(photoImage->pixelRows, nullptr);
  EXPECT_NE(smallImage->pixelRows, nullptr);
  smallImage->unlock();

  // The record keeps its image, which decodes again when next used.
  EXPECT_EQ(Movie::bitmapImage(photo), photoImage);
  ASSERT_EQ(movie.decodeCharacterBitmap(photo), photoImage);
  EXPECT_EQ(pixelsOf(*photoImage), photoPixels);
  movie.dropDecodedBitmaps();
  EXPECT_EQ(smallImage->pixelRows, nullptr);
  ASSERT_NE(movie.decodeCharacterBitmap(small), nullptr);
  EXPECT_EQ(pixelsOf(*smallImage).size(), 4u);

  // Records that go take their images with them (the leak checker sees the rest).
  movie.deleteCharacter(4);
  EXPECT_EQ(movie.findCharacter(4), nullptr);
  EXPECT_EQ(movie.decodeCharacterBitmap(movie.findCharacter(5)), nullptr);
}

// Sets the process's bitmap budget for one test.
class BudgetScope {
 public:
  explicit BudgetScope(std::size_t bytes) : saved_(decodedBitmapBudget()) { setDecodedBitmapBudget(bytes); }
  ~BudgetScope() { setDecodedBitmapBudget(saved_); }

 private:
  std::size_t saved_;
};

TEST_F(MovieBitmaps, DecodedImagesStayWithinTheBudgetAndLockedOnesStay) {
  EXPECT_EQ(decodedBitmapBudget(), kDefaultDecodedBitmapBudget);
  // Three 32 x 32 images of 32-bit pixels (4096 bytes each); the budget holds two of them.
  MovieBuilder builder;
  for (std::uint16_t id = 1; id <= 3; ++id) {
    Writer w;
    w.u16(id).u8(5).u16(32).u16(32).bytes(deflateBytes(Bytes(32 * 32 * 4, static_cast<std::uint8_t>(id))));
    builder.add(tagValue(TagCode::BitmapZlibRGBA), w.out(), true);
  }
  builder.frame().end();
  Movie movie(&context, &host);
  load(movie, builder);
  BudgetScope budget(2 * 4096 + 1000);
  RasterImage* image[4] = {};
  for (std::uint16_t id = 1; id <= 2; ++id) {
    image[id] = movie.decodeCharacterBitmap(movie.findCharacter(id));
    ASSERT_NE(image[id], nullptr);
  }
  EXPECT_EQ(movie.decodedBitmapBytes(), 2u * 4096u);
  // The third would go over: the first goes, the second stays while a drawing holds it.
  image[2]->lock();
  image[3] = movie.decodeCharacterBitmap(movie.findCharacter(3));
  ASSERT_NE(image[3], nullptr);
  EXPECT_EQ(image[1]->pixelRows, nullptr);
  EXPECT_NE(image[2]->pixelRows, nullptr);
  EXPECT_EQ(image[3]->pixelRows[0], 3);
  EXPECT_EQ(movie.decodedBitmapBytes(), 2u * 4096u);
  // With both held, there is no room for the first: it stays empty until there is.
  image[3]->lock();
  EXPECT_EQ(movie.decodeCharacterBitmap(movie.findCharacter(1)), nullptr);
  EXPECT_EQ(image[1]->pixelRows, nullptr);
  image[3]->unlock();
  image[2]->unlock();
  // Used again, the first decodes again and the others make room.
  ASSERT_EQ(movie.decodeCharacterBitmap(movie.findCharacter(1)), image[1]);
  EXPECT_EQ(image[1]->pixelRows[0], 1);
  EXPECT_EQ(image[2]->pixelRows, nullptr);
  EXPECT_EQ(image[3]->pixelRows, nullptr);
  EXPECT_EQ(movie.decodedBitmapBytes(), 4096u);
}

TEST_F(MovieBitmaps, SharedTablesServeAbbreviatedImages) {
  Bytes pixels = testPixels(32, 16);
  Compressor compressor(32, 16);
  Bytes tables = compressor.tables();
  Bytes abbreviated = compressor.image(pixels, false);
  Bytes complete = compressor.image(pixels, true);
  int width = 0, height = 0;
  std::vector<std::uint32_t> want = libjpegPixels(complete, &width, &height);
  // Other tables: a second tables tag must not replace the first.
  Compressor other(8, 8);
  jpeg_set_quality(&other.c, 5, TRUE);
  Bytes otherTables = other.tables();

  for (bool withTables : {true, false}) {
    SCOPED_TRACE(withTables ? "with tables" : "without tables");
    MovieBuilder builder;
    if (withTables) builder.add(tagValue(TagCode::JPEGSharedTables), tables, true);
    builder.add(tagValue(TagCode::BitmapJPEGSharedTables), withId(6, abbreviated), true);
    if (withTables) builder.add(tagValue(TagCode::JPEGSharedTables), otherTables, true);
    builder.frame().end();
    Movie movie(&context, &host);
    load(movie, builder);
    EXPECT_EQ(movie.sharedJpegTables() != nullptr, withTables);
    RasterImage* image = movie.decodeCharacterBitmap(movie.findCharacter(6));
    if (!withTables) {
      EXPECT_EQ(image, nullptr);
      continue;
    }
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(pixelsOf(*image) == want);
    // Unloading deletes the tables with the dictionary.
    movie.unload();
    EXPECT_EQ(movie.sharedJpegTables(), nullptr);
  }
}

TEST_F(MovieBitmaps, ImportedBitmapsDecodeInTheExportingMovie) {
  Bytes jpeg = Compressor(16, 16).image(testPixels(16, 16));
  MovieBuilder builder;
  builder.add(tagValue(TagCode::BitmapJPEGComplete), withId(9, jpeg), true);
  builder.frame().end();
  Movie exporter(&context, &host);
  load(exporter, builder);
  Movie importer(&context, &host);
  CharacterRecord* alias = importer.createCharacter(40);
  ASSERT_NE(alias, nullptr);
  alias->kind = CharacterKind::ImportAlias;
  alias->kindWords[0] = reinterpret_cast<std::uintptr_t>(exporter.findCharacter(9));
  CharacterRecord* record = importer.findCharacter(40);
  ASSERT_EQ(record, exporter.findCharacter(9));
  RasterImage* image = importer.decodeCharacterBitmap(record);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 16);
  EXPECT_EQ(Movie::bitmapImage(exporter.findCharacter(9)), image);
  // Fills find it by id through the alias; unknown ids and other kinds give no image.
  EXPECT_EQ(importer.bitmapForFill(40), image);
  EXPECT_EQ(importer.bitmapForFill(41), nullptr);
  CharacterRecord* shape = importer.createCharacter(42);
  shape->kind = CharacterKind::Shape;
  EXPECT_EQ(importer.bitmapForFill(42), nullptr);
  // The alias going leaves the exporter's image alone.
  importer.deleteCharacter(40);
  EXPECT_EQ(Movie::bitmapImage(exporter.findCharacter(9)), image);
  EXPECT_NE(image->pixelRows, nullptr);
}

TEST_F(MovieBitmaps, DamagedBitmapTagsDecodeToNothing) {
  Bytes jpeg = Compressor(16, 16).image(testPixels(16, 16));
  Bytes cut(jpeg.begin(), jpeg.begin() + 40);
  MovieBuilder builder;
  builder.add(tagValue(TagCode::BitmapJPEGComplete), withId(1, cut), true);
  builder.add(tagValue(TagCode::BitmapZlib), withId(2, {5, 0xff, 0xff, 0xff, 0xff}));
  builder.frame().end();
  Movie movie(&context, &host);
  load(movie, builder);
  // A JPEG cut inside its tables, and a lossless image far too large to allocate.
  for (std::uint16_t id : {1, 2}) {
    CharacterRecord* record = movie.findCharacter(id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(movie.decodeCharacterBitmap(record), nullptr) << id;
    ASSERT_NE(Movie::bitmapImage(record), nullptr);
    EXPECT_EQ(Movie::bitmapImage(record)->pixelRows, nullptr);
  }
  EXPECT_EQ(host.corruptFlags, 0);
  // Fills still get the (empty) image: they paint their fallback colour.
  EXPECT_EQ(movie.bitmapForFill(1), Movie::bitmapImage(movie.findCharacter(1)));
  // A record whose tag lies past the data is refused.
  CharacterRecord* bad = movie.createCharacter(3);
  bad->kind = CharacterKind::Bitmap;
  bad->dataOffset = movie.bytesAvailable - 2;
  bad->dataEnd = movie.bytesAvailable + 1000;
  EXPECT_EQ(movie.decodeCharacterBitmap(bad), nullptr);
  EXPECT_EQ(movie.decodeCharacterBitmap(nullptr), nullptr);
}

TEST_F(MovieBitmaps, ASoundThatGoesStopsPlaying) {
  SoundMixer mixer;
  mixer.device()->setOutput(new NullWaveOutput());
  mixer.init(nullptr);
  context.mixer = &mixer;
  {
    Movie movie(&context, &host);
    std::vector<std::int16_t> samples(100000, 5);
    for (std::uint16_t id : {1, 2}) {
      CharacterRecord* record = movie.createCharacter(id);
      ASSERT_NE(record, nullptr);
      SoundDescriptor* sound = makeCharacterSound(record);
      ASSERT_EQ(characterSound(record), sound);
      sound->format = 0x0e;  // 44100 Hz, 16-bit, mono
      sound->sampleCount = static_cast<std::uint32_t>(samples.size());
      sound->data = reinterpret_cast<const std::uint8_t*>(samples.data());
      sound->dataLength = static_cast<std::uint32_t>(samples.size() * 2);
      auto* channel = new SoundChannel();
      ASSERT_TRUE(channel->setEventSound(sound, nullptr));
      ASSERT_TRUE(mixer.startChannel(channel));
      channel->release();
    }
    EXPECT_EQ(mixer.liveChannelCount(), 2);
    SoundDescriptor* second = characterSound(movie.findCharacter(2));
    movie.deleteCharacter(1);
    EXPECT_EQ(mixer.liveChannelCount(), 1);
    EXPECT_TRUE(mixer.isPlaying(second));
    EXPECT_EQ(characterSound(movie.findCharacter(2)), second);
  }
  // The movie's end stops the rest.
  EXPECT_EQ(mixer.liveChannelCount(), 0);
  context.mixer = nullptr;
}

}  // namespace
