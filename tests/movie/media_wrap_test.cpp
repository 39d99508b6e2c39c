// MP3 files loaded for sound objects: wrapped whole as an event sound, or converted as they arrive
// into stream-sound tags. The files are made by sox and lame; mpg123 counts their samples.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/movie/media_wrap.h"
#include "core/movie/movie.h"
#include "core/movie/tag_code.h"
#include "tests/movie/fake_movie_host.h"
#include "tests/movie/mp3_maker.h"
#include "tests/support/test_core_context.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using mp3_test::haveMp3Tools;

struct Mp3 {
  Bytes bytes;
  std::uint32_t samples = 0;  // per channel, as mpg123 decodes every frame
};

// A constant-bit-rate file of a short tone, made once per rate and channel count.
const Mp3& mp3File(int rate, int channels) {
  static std::map<std::pair<int, int>, Mp3> files;
  auto key = std::make_pair(rate, channels);
  auto it = files.find(key);
  if (it != files.end()) return it->second;
  Mp3& file = files[key];
  // lame would pick another rate for the bit rate unless told to keep it.
  char kilohertz[16];
  std::snprintf(kilohertz, sizeof kilohertz, "%g", rate / 1000.0);
  const std::string lameOptions = std::string("--cbr -b ") + (rate >= 32000 ? "128" : "64") + " --resample " +
                                  kilohertz + (channels == 1 ? " -m m" : " -m s");
  Bytes raw;
  if (mp3_test::makeMp3(rate, channels, "0.5 sine 440 vol 0.5", lameOptions, &file.bytes, &raw)) {
    file.samples = static_cast<std::uint32_t>(raw.size() / (2 * channels));
  }
  return file;
}

struct Tag {
  std::int32_t code;
  Bytes body;
};

std::uint32_t u16At(const std::uint8_t* p) { return p[0] | p[1] << 8; }
std::uint32_t u32At(const std::uint8_t* p) { return u16At(p) | u16At(p + 2) << 16; }

// The tags of a stored stream, read independently of the player's reader: the frame header's
// length comes from its rectangle's field width.
std::vector<Tag> tagsOf(const std::uint8_t* data, std::int32_t length) {
  std::vector<Tag> tags;
  if (length < 9) return tags;
  std::int32_t bits = data[8] >> 3;
  std::int32_t at = 8 + (5 + 4 * bits + 7) / 8 + 4;
  while (at + 2 <= length) {
    std::uint32_t head = u16At(data + at);
    at += 2;
    std::uint32_t n = head & 0x3f;
    if (n == 0x3f) {
      if (at + 4 > length) break;
      n = u32At(data + at);
      at += 4;
    }
    if (at + static_cast<std::int64_t>(n) > length) break;
    tags.push_back({static_cast<std::int32_t>(head >> 6), Bytes(data + at, data + at + n)});
    at += static_cast<std::int32_t>(n);
  }
  return tags;
}

class SoundHost : public FakeMovieHost {
 public:
  struct Id3Call {
    std::int32_t mode;
    Bytes data;
  };
  std::vector<Id3Call> id3;
  void updateSoundId3(Movie&, const std::uint8_t* data, std::int32_t n, std::int32_t mode) override {
    id3.push_back({mode, Bytes(data, data + n)});
  }
};

class MediaWrap : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveMp3Tools()) GTEST_SKIP() << "sox, lame or mpg123 is not installed";
  }
  TestCoreContext context;
};

// An event sound load of the whole file, as the loader delivers it.
void loadEventSound(Movie& movie, const Bytes& file) {
  movie.loaderFlags = kLoadFlagEventSound;
  movie.setExpectedLength(static_cast<std::int32_t>(file.size()));
  movie.onDataArrived(file.data(), static_cast<std::int32_t>(file.size()));
  movie.onDataEnd();
}

TEST_F(MediaWrap, JunkBeforeTheFirstFrameIsLeftOut) {
  const Mp3& mp3 = mp3File(22050, 1);
  ASSERT_FALSE(mp3.bytes.empty());
  // Plain junk; junk with a lone frame header whose next frame is not there; junk that starts
  // like a markup page (refused by sniffing, so only the wrapping itself is asked).
  Bytes plain(100, 0x11);
  Bytes falseSync(100, 0x00);
  const std::uint8_t header[4] = {mp3.bytes[0], mp3.bytes[1], mp3.bytes[2], mp3.bytes[3]};
  std::memcpy(&falseSync[20], header, 4);
  Bytes markup(100, ' ');
  std::memcpy(markup.data(), "<html>", 6);
  for (const Bytes* junk : {&plain, &falseSync, &markup}) {
    Bytes file = *junk;
    file.insert(file.end(), mp3.bytes.begin(), mp3.bytes.end());
    SoundHost host;
    Movie movie(&context, &host);
    if (junk == &markup) {
      movie.wrapMediaAsMovie(file.data(), static_cast<std::int32_t>(file.size()), false);
    } else {
      loadEventSound(movie, file);
      EXPECT_EQ(movie.loadKind, MovieLoadKind::MP3File);
      EXPECT_EQ(host.trusted, 1);
    }
    std::vector<Tag> tags = tagsOf(movie.streamData(), movie.bytesAvailable);
    ASSERT_EQ(tags.size(), 1u);
    ASSERT_EQ(tags[0].code, tagValue(TagCode::SoundSample));
    ASSERT_GE(tags[0].body.size(), 9u);
    EXPECT_EQ(u16At(&tags[0].body[0]), static_cast<std::uint32_t>(kWrappedSoundId));
    EXPECT_EQ(Bytes(tags[0].body.begin() + 9, tags[0].body.end()), mp3.bytes);
    // The sound object's tags see the file as it came, junk and all.
    ASSERT_EQ(host.id3.size(), 1u);
    EXPECT_EQ(host.id3[0].mode, kId3WholeFile);
    EXPECT_EQ(host.id3[0].data, file);
  }
}

TEST_F(MediaWrap, EventSoundFormatAndSampleCount) {
  struct Case {
    int rate, channels;
    std::uint8_t format;  // MP3 codec, rate code, 16-bit, stereo
  } cases[] = {
      {44100, 2, 0x2f}, {48000, 1, 0x2e}, {32000, 2, 0x2f}, {22050, 1, 0x2a}, {24000, 2, 0x2f},
      {16000, 1, 0x2e}, {11025, 2, 0x27}, {12000, 1, 0x2a}, {8000, 2, 0x2f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
    const Mp3& mp3 = mp3File(c.rate, c.channels);
    ASSERT_FALSE(mp3.bytes.empty());
    SoundHost host;
    Movie movie(&context, &host);
    loadEventSound(movie, mp3.bytes);
    ASSERT_EQ(movie.errorCode, 0);
    EXPECT_EQ(movie.version, kWrappedVersionFrom7);  // no parent movie: asked as from version 7
    EXPECT_EQ(movie.frameRect.xmax, 20);
    EXPECT_EQ(movie.frameRect.ymax, 20);
    EXPECT_EQ(movie.frameRate, 12 << 16);
    EXPECT_EQ(movie.frameCount, 1);
    EXPECT_EQ(movie.bytesAvailable, movie.totalLength);
    std::vector<Tag> tags = tagsOf(movie.streamData(), movie.bytesAvailable);
    ASSERT_EQ(tags.size(), 1u);
    ASSERT_GE(tags[0].body.size(), 9u);
    EXPECT_EQ(tags[0].body[2], c.format);
    EXPECT_EQ(u32At(&tags[0].body[3]), mp3.samples);
    EXPECT_EQ(u16At(&tags[0].body[7]), 0u);
  }
}

TEST_F(MediaWrap, OlderRequestersGetTheOlderTemplate) {
  const Mp3& mp3 = mp3File(22050, 1);
  ASSERT_FALSE(mp3.bytes.empty());
  struct ParentHost : SoundHost {
    std::int32_t parentMovieVersion(const Movie&) const override { return 5; }
  } host;
  Movie movie(&context, &host);
  loadEventSound(movie, mp3.bytes);
  EXPECT_EQ(movie.version, kWrappedVersionBefore7);
}

// Streaming ------------------------------------------------------------------------------------------

struct Streamed {
  Bytes stream;
  Fixed frameRate;
  double totalMs;
  std::vector<SoundHost::Id3Call> id3;
};

Streamed streamInPieces(CoreContext* context, const Bytes& file, std::size_t piece) {
  SoundHost host;
  Movie movie(context, &host);
  movie.loaderFlags = kLoadFlagStreamingSound;
  movie.setExpectedLength(-1);
  for (std::size_t at = 0; at < file.size(); at += piece) {
    std::size_t n = std::min(piece, file.size() - at);
    Bytes block(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at + n));
    movie.onDataArrived(block.data(), static_cast<std::int32_t>(n));
  }
  movie.onDataEnd();
  movie.completeLoad(true, 8);
  EXPECT_EQ(movie.loadKind, MovieLoadKind::StreamingMP3);
  return {Bytes(movie.streamData(), movie.streamData() + movie.bytesAvailable),
          movie.frameRate,
          movie.mp3TotalDurationMs,
          host.id3};
}

// The frames of a file, by walking frame lengths from the first sync (lame writes no tags).
std::vector<Bytes> framesOf(const Bytes& file, int samplesPerFrame, int rate) {
  std::vector<Bytes> frames;
  static const int kRates1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const int kRates2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  std::size_t at = 0;
  while (at + 4 <= file.size() && file[at] == 0xff) {
    int index = file[at + 2] >> 4;
    int kbps = samplesPerFrame == 1152 ? kRates1[index] : kRates2[index];
    std::size_t n = static_cast<std::size_t>(samplesPerFrame / 8 * kbps * 1000 / rate + ((file[at + 2] >> 1) & 1));
    frames.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                        file.begin() + static_cast<std::ptrdiff_t>(std::min(at + n, file.size())));
    at += n;
  }
  return frames;
}

TEST_F(MediaWrap, StreamingGivesTheSameTagsWhateverThePieces) {
  struct Case {
    int rate, channels, samplesPerFrame;
    std::uint8_t nibble;
    std::uint32_t rate88;  // whole frames per second in 8.8
  } cases[] = {
      {44100, 2, 1152, 0x0f, 38 << 8},  // 26.12 ms frames
      {22050, 1, 576, 0x0a, 38 << 8},
      {16000, 2, 576, 0x0f, 27 << 8},  // 36 ms frames
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz");
    const Mp3& mp3 = mp3File(c.rate, c.channels);
    ASSERT_FALSE(mp3.bytes.empty());
    std::vector<Bytes> frames = framesOf(mp3.bytes, c.samplesPerFrame, c.rate);
    ASSERT_GT(frames.size(), 10u);

    Streamed whole = streamInPieces(&context, mp3.bytes, mp3.bytes.size());
    ASSERT_GT(whole.stream.size(), 19u);
    EXPECT_EQ(whole.stream[3], kWrappedVersionBefore7);
    EXPECT_EQ(u16At(&whole.stream[17]), c.rate88);
    EXPECT_EQ(whole.frameRate, static_cast<Fixed>(c.rate88 << 8));
    EXPECT_NEAR(whole.totalMs, frames.size() * c.samplesPerFrame * 1000.0 / c.rate, 0.01);

    // Format, an empty first frame, a silent block ahead of the first frame, then one frame of
    // sound per movie frame, and the end.
    std::vector<Tag> tags = tagsOf(whole.stream.data(), static_cast<std::int32_t>(whole.stream.size()));
    ASSERT_EQ(tags.size(), 2 * frames.size() + 3);
    ASSERT_EQ(tags[0].code, tagValue(TagCode::StreamSoundFormat));
    EXPECT_EQ(tags[0].body, (Bytes{c.nibble, static_cast<std::uint8_t>(0x20 | c.nibble),
                                   static_cast<std::uint8_t>(c.samplesPerFrame), static_cast<std::uint8_t>(c.samplesPerFrame >> 8), 0, 0}));
    EXPECT_EQ(tags[1].code, tagValue(TagCode::FrameEnd));
    ASSERT_EQ(tags[2].code, tagValue(TagCode::StreamSoundData));
    EXPECT_EQ(tags[2].body.size(), frames[0].size() + 4);
    EXPECT_EQ(u16At(&tags[2].body[0]), static_cast<std::uint32_t>(c.samplesPerFrame));
    EXPECT_EQ(u16At(&tags[2].body[2]), static_cast<std::uint32_t>(c.samplesPerFrame));
    EXPECT_EQ(Bytes(tags[2].body.begin() + 4, tags[2].body.end()), Bytes(frames[0].size(), 0));
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const Tag& data = tags[3 + 2 * i];
      ASSERT_EQ(data.code, tagValue(TagCode::StreamSoundData)) << i;
      EXPECT_EQ(Bytes(data.body.begin() + 4, data.body.end()), frames[i]) << i;
      if (i + 1 < frames.size()) {
        EXPECT_EQ(tags[4 + 2 * i].code, tagValue(TagCode::FrameEnd)) << i;
      }
    }
    EXPECT_EQ(tags.back().code, tagValue(TagCode::StreamEnd));
    EXPECT_EQ(whole.id3.back().mode, kId3TrailingBytes);
    EXPECT_EQ(whole.id3.back().data, Bytes(mp3.bytes.end() - 128, mp3.bytes.end()));

    for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(417), std::size_t(5001)}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      Streamed pieces = streamInPieces(&context, mp3.bytes, piece);
      EXPECT_EQ(pieces.stream, whole.stream);
      EXPECT_EQ(pieces.frameRate, whole.frameRate);
      EXPECT_NEAR(pieces.totalMs, whole.totalMs, 0.01);
    }
  }
}

// Hand-made frame headers around zero payloads: MPEG-1 Layer III, mono.
Bytes frameOf(std::uint8_t bitRateAndRate, std::size_t length) {
  Bytes frame(length, 0);
  const std::uint8_t header[4] = {0xff, 0xfb, bitRateAndRate, 0xc0};
  std::memcpy(frame.data(), header, 4);
  return frame;
}

TEST_F(MediaWrap, StreamingDropsJunkAndOversizedFrames) {
  const Bytes small = frameOf(0x10, 104);   // 32 kbit/s at 44100 Hz
  const Bytes large = frameOf(0xe8, 1440);  // 320 kbit/s at 32000 Hz
  // Junk with a false sync, two frames, a frame too long to stream, three frames; then a second
  // block of two frames. What is left of the long frame waits in the ring for the second block.
  Bytes first = {0x12, 0xff, 0x00, 0x34};
  for (const Bytes* f : {&small, &small, &large, &small, &small, &small}) first.insert(first.end(), f->begin(), f->end());
  Bytes second = small;
  second.insert(second.end(), small.begin(), small.end());
  for (bool byteByByte : {false, true}) {
    SCOPED_TRACE(byteByByte ? "byte by byte" : "two blocks");
    SoundHost host;
    Movie movie(&context, &host);
    movie.loaderFlags = kLoadFlagStreamingSound;
    movie.setExpectedLength(-1);
    for (const Bytes* block : {&first, &second}) {
      if (byteByByte) {
        for (std::uint8_t byte : *block) movie.onDataArrived(&byte, 1);
      } else {
        movie.onDataArrived(block->data(), static_cast<std::int32_t>(block->size()));
      }
    }
    std::vector<Tag> tags = tagsOf(movie.streamData(), movie.bytesAvailable);
    int soundFrames = 0;
    for (const Tag& t : tags)
      if (t.code == tagValue(TagCode::StreamSoundData)) {
        ASSERT_EQ(t.body.size(), small.size() + 4);
        ++soundFrames;
      }
    // The silent lead-in and the seven small frames; the long one is gone.
    EXPECT_EQ(soundFrames, 8);
  }
}

}  // namespace
