/*
 * Checks the MP3 header parser and MP3SoundDecoder, first on real files and then on hand-made
 * frames. The fixture encodes 18 files once and keeps mpg123's PCM for each, and its tests walk
 * the frames by header, bind the bytes to a decoder and compare what comes out with the library or
 * that PCM. The wrapper tests put doubles in place of the real frame decoder, so that sample
 * positions, end of data and refused input can be checked exactly. The last test feeds single
 * headers to the parser. Without the encoding tools the fixture's tests are skipped, while the
 * others still run.
 */
#include <gtest/gtest.h>
#include <mpg123.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/movie/mp3_header.h"
#include "core/movie/sound_decoder.h"
#include "tests/movie/mp3_maker.h"

namespace {

using mp3_test::haveMp3Tools;

// One encoded file. The reference holds 16-bit samples for the whole of it, interleaved when
// stereo, so byte offsets into it are sample position times channels times 2.
struct Mp3File {
  int rate;
  int channels;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> reference;  // mpg123's raw output
};

// Files made once for the suite: every MPEG version and rate, mono and stereo.
class Mp3Files : public ::testing::Test {
 protected:
  // The order of the two loops fixes each file's index: twice the rate's place in the list, plus 1
  // for stereo. 44100 Hz is at place 7, so mono is 14 and stereo 15. Tests below pick files by
  // these numbers, so a rate added anywhere but the end moves them.
  static void SetUpTestSuite() {
    if (!haveMp3Tools()) return;
    for (int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}) {
      for (int channels : {1, 2}) {
        Mp3File file{rate, channels, {}, {}};
        if (!mp3_test::makeMp3(rate, channels, "0.4 sine 440 sine 660 vol 0.5", channels == 1 ? "-m m" : "-m j",
                               &file.bytes, &file.reference)) {
          // A file that can't be made is left out, which would shift the later indexes; the count
          // in SetUp then fails each test before its body runs.
          continue;
        }
        files().push_back(std::move(file));
      }
    }
  }
  void SetUp() override {
    if (!haveMp3Tools()) GTEST_SKIP() << "sox, lame or mpg123 is not installed";
    // Nine rates times two channel counts; change it together with the loops above.
    ASSERT_EQ(files().size(), 18u);
  }
  // A function-local static is built on first use and then shared by the whole suite, so tests
  // must treat the files as read-only.
  static std::vector<Mp3File>& files() {
    static std::vector<Mp3File> all;
    return all;
  }
};

// Hops from header to header and stops at the first place that doesn't parse, so the result is as
// long as the unbroken run of frames. firstFrame receives the offset past any tag, which callers
// use as the start of the sound data.
std::vector<Mp3FrameInfo> framesByHeader(const std::vector<uint8_t>& bytes, std::size_t* firstFrame) {
  std::vector<Mp3FrameInfo> frames;
  std::size_t pos = 0;
  // Skip an ID3v2 tag if lame wrote one.
  if (bytes.size() > 10 && std::memcmp(bytes.data(), "ID3", 3) == 0) {
    // The tag size is stored seven bits to a byte and leaves out the 10-byte tag header. Size
    // bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, so the first frame is at 267.
    pos = 10 + ((bytes[6] & 0x7f) << 21 | (bytes[7] & 0x7f) << 14 | (bytes[8] & 0x7f) << 7 | (bytes[9] & 0x7f));
  }
  *firstFrame = pos;
  Mp3FrameInfo info;
  while (pos + 4 <= bytes.size() && parseMp3FrameHeader(&bytes[pos], bytes.size() - pos, &info)) {
    frames.push_back(info);
    // The length covers the header too, so adding it lands on the next header.
    pos += static_cast<std::size_t>(info.lengthBits / 8);
  }
  return frames;
}

TEST_F(Mp3Files, HeaderParserAgreesWithLibraryFrameInfo) {
  for (const Mp3File& file : files()) {
    std::size_t first = 0;
    std::vector<Mp3FrameInfo> ours = framesByHeader(file.bytes, &first);
    ASSERT_GT(ours.size(), 5u);

    mpg123_init();
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    // An info frame at the start must count as an ordinary frame here, because framesByHeader
    // counts it as well; otherwise the two lists would be one apart.
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME, 0);
    mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    ASSERT_EQ(mpg123_open_feed(mh), MPG123_OK);
    // The whole file is fed at once, so the library asking for more marks the end of the file.
    mpg123_feed(mh, file.bytes.data(), file.bytes.size());
    std::size_t index = 0;
    off_t num;
    unsigned char* audio;
    std::size_t bytes;
    int rc;
    while ((rc = mpg123_decode_frame(mh, &num, &audio, &bytes)) != MPG123_NEED_MORE && rc != MPG123_DONE) {
      // This result announces the output format and carries no frame, so the index must not move.
      if (rc == MPG123_NEW_FORMAT) continue;
      ASSERT_EQ(rc, MPG123_OK);
      mpg123_frameinfo2 fi;
      ASSERT_EQ(mpg123_info2(mh, &fi), MPG123_OK);
      // Stops before ours is read past its end if the library finds more frames; the check after
      // the loop catches the opposite case.
      ASSERT_LT(index, ours.size());
      const Mp3FrameInfo& o = ours[index];
      int libVersion = fi.version == MPG123_1_0 ? kMp3VersionMpeg1 : fi.version == MPG123_2_0 ? kMp3VersionMpeg2 : kMp3VersionMpeg25;
      EXPECT_EQ(o.version, libVersion) << file.rate << " frame " << index;
      EXPECT_EQ(o.sampleRate, fi.rate) << file.rate;
      EXPECT_EQ(o.channels, fi.mode == MPG123_M_MONO ? 1 : 2) << file.rate;
      EXPECT_EQ(o.bitRate, fi.bitrate) << file.rate << " frame " << index;
      EXPECT_EQ(o.lengthBits / 8, fi.framesize) << file.rate << " frame " << index;
      EXPECT_EQ(o.samples, mpg123_spf(mh)) << file.rate;
      ++index;
    }
    EXPECT_EQ(index, ours.size()) << file.rate;
    mpg123_delete(mh);
  }
}

TEST_F(Mp3Files, DecodesAsTheReferenceDecoder) {
  for (const Mp3File& file : files()) {
    std::size_t first = 0;
    std::vector<Mp3FrameInfo> frames = framesByHeader(file.bytes, &first);
    ASSERT_FALSE(frames.empty());
    int64_t total = 0;
    for (const Mp3FrameInfo& f : frames) total += f.samples;

    SoundDescriptor d;
    // Builds the format byte from the first frame: 0x20 for MP3, the rate code in bits 2 and 3,
    // 0x02 for 16-bit and bit 0 for stereo. MPEG-1 at 48000 Hz has rate code 3, so stereo gives
    // 0x20 + 0x0C + 0x02 + 1 = 0x2F.
    d.format = 0x20 | (static_cast<uint32_t>(mp3RateCode(frames[0].version, frames[0].rateIndex)) << 2) | 0x02 |
               (frames[0].channels == 2 ? 1u : 0u);
    d.sampleCount = static_cast<uint32_t>(total);
    d.data = file.bytes.data() + first;
    d.dataLength = static_cast<uint32_t>(file.bytes.size() - first);
    MP3SoundDecoder dec;
    dec.bindSource(&d, true);
    const int fb = soundFrameBytes(d.format);
    std::vector<uint8_t> out(static_cast<std::size_t>(total) * fb);
    // Pull in mixer-sized blocks.
    int64_t done = 0;
    while (done < total) {
      // 1000 divides neither 576 nor 1152, so pulls end inside frames and the decoder has to carry
      // the rest over: the second pull starts at sample 1000 of the first. The last pull is
      // trimmed to what is left.
      int32_t n = static_cast<int32_t>(std::min<int64_t>(1000, total - done));
      dec.decode(out.data() + done * fb, n);
      done += n;
    }
    ASSERT_EQ(out.size(), file.reference.size()) << file.rate << "/" << file.channels;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both whole buffers.
    EXPECT_TRUE(out == file.reference) << file.rate << "/" << file.channels;
  }
}

TEST_F(Mp3Files, SeekDropsLatencySamples) {
  const Mp3File& file = files()[14];  // 44100 Hz mono
  ASSERT_EQ(file.rate, 44100);
  std::size_t first = 0;
  framesByHeader(file.bytes, &first);
  SoundDescriptor d;
  d.format = 0x20 | 0x0C | 0x02;
  d.data = file.bytes.data() + first;
  d.dataLength = static_cast<uint32_t>(file.bytes.size() - first);
  // The first 1105 samples are to be dropped, so output starts inside the first 1152-sample frame
  // and must equal the reference from byte 2210 on.
  d.mp3Seek = 1105;
  MP3SoundDecoder dec;
  dec.bindSource(&d, true);
  std::vector<uint8_t> out(3000 * 2);
  dec.decode(out.data(), 3000);
  EXPECT_EQ(0, std::memcmp(out.data(), file.reference.data() + 1105 * 2, out.size()));
}

TEST_F(Mp3Files, SkipsByHeaderStayInStepWithTheReference) {
  // Frames passed by header take the bit reservoir and the filter state with them, so the first
  // frames decoded after a skip differ and later ones may differ in the last bit; but every frame
  // still yields its samples, so later frames are the reference's at the same position.
  for (int index : {8, 15}) {  // 22050 Hz mono (MPEG-2), 44100 Hz stereo (MPEG-1)
    const Mp3File& file = files()[static_cast<std::size_t>(index)];
    std::size_t first = 0;
    std::vector<Mp3FrameInfo> frames = framesByHeader(file.bytes, &first);
    const int spf = frames[0].samples;
    SoundDescriptor d;
    d.format = 0x20 | 0x02 | (file.channels == 2 ? 1u : 0u);
    d.data = file.bytes.data() + first;
    d.dataLength = static_cast<uint32_t>(file.bytes.size() - first);
    d.mp3Seek = 0;
    const int fb = soundFrameBytes(d.format);
    // Both skips end inside a frame. With 1152 samples a frame they are 2404 and 4032: two frames
    // and 100 samples, then three and a half frames.
    for (int skip : {spf * 2 + 100, spf * 3 + spf / 2}) {
      SCOPED_TRACE(skip);
      MP3SoundDecoder dec;
      dec.bindSource(&d, true);
      // A null output asks for the samples to be passed over rather than written.
      dec.decode(nullptr, skip);
      const int n = spf * 9;
      std::vector<uint8_t> out(static_cast<std::size_t>(n) * fb);
      ASSERT_EQ(dec.decode(out.data(), n), n);
      // The last three frames decoded.
      const int from = n - 3 * spf;
      // Keeps the comparison below inside the reference.
      ASSERT_LE(static_cast<std::size_t>(skip + n) * fb, file.reference.size());
      int worst = 0;
      // Here i counts 16-bit values, not samples, so stereo has two per sample. For 1152-sample
      // stereo frames it runs from 13824 to 20736.
      for (int i = from * fb / 2; i < n * fb / 2; ++i) {
        int16_t ours, theirs;
        std::memcpy(&ours, out.data() + 2 * i, 2);
        std::memcpy(&theirs, file.reference.data() + static_cast<std::size_t>(skip) * fb + 2 * i, 2);
        worst = std::max(worst, std::abs(ours - theirs));
      }
      EXPECT_LE(worst, 2);
    }
  }
}

// A frame decoder double: each frame yields its samples numbered by position,
// read from the frame's first payload byte, so positions can be checked exactly.
class NumberingFrameDecoder final : public Mp3FrameDecoder {
 public:
  // The counter stays the caller's and must outlive this object.
  explicit NumberingFrameDecoder(int* resets) : resets_(resets) {}
  void reset() override {
    buffered_.clear();
    ++*resets_;
  }
  // Takes at most 300 bytes, two 144-byte frames and 12 bytes of a third, so the caller has to
  // cope with a partial take and offer the rest again.
  std::size_t takeInput(const uint8_t* data, std::size_t length) override {
    std::size_t take = length > 300 ? 300 : length;
    buffered_.insert(buffered_.end(), data, data + take);
    return take;
  }
  Status decode(uint8_t* output, std::size_t capacity, std::size_t* produced) override {
    *produced = 0;
    Mp3FrameInfo info;
    // An incomplete header or frame stays buffered, and decoding resumes once more bytes arrive.
    if (buffered_.size() < 4 || !parseMp3FrameHeader(buffered_.data(), buffered_.size(), &info)) return NeedInput;
    std::size_t len = static_cast<std::size_t>(info.lengthBits / 8);
    if (buffered_.size() < len) return NeedInput;
    std::size_t bytes = static_cast<std::size_t>(info.samples) * 2;
    if (bytes > capacity) return Error;
    int frameIndex = buffered_[4];
    for (int s = 0; s < info.samples; ++s) {
      // The value is the sample's position in the stream: sample 5 of frame 3 is 3 * 1152 + 5 =
      // 3461. The mask keeps it in 15 bits; 20 frames reach only 23039, so it changes nothing
      // there.
      int16_t v = static_cast<int16_t>((frameIndex * info.samples + s) & 0x7fff);
      std::memcpy(output + 2 * s, &v, 2);
    }
    // Removes just this frame, so the buffer again starts at a header.
    buffered_.erase(buffered_.begin(), buffered_.begin() + static_cast<long>(len));
    *produced = bytes;
    return Decoded;
  }

 private:
  std::vector<uint8_t> buffered_;
  int* resets_;
};

// MPEG-1 Layer III, 32 kbit/s, 32000 Hz, mono: 144 bytes and 1152 samples a frame.
std::vector<uint8_t> numberedFrames(int count) {
  std::vector<uint8_t> data;
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> frame(144, 0);
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    // The high four bits select 32 kbit/s and the next two 32000 Hz, so a frame is 144 * 32000 /
    // 32000 = 144 bytes.
    frame[2] = 0x18;
    frame[3] = 0xC0;
    // The frame's number sits right after the header, where NumberingFrameDecoder reads it; one
    // byte numbers at most 256 frames.
    frame[4] = static_cast<uint8_t>(i);
    data.insert(data.end(), frame.begin(), frame.end());
  }
  return data;
}

TEST(Mp3Wrapper, SkipsLandOnTheRightSample) {
  std::vector<uint8_t> data = numberedFrames(20);
  Mp3FrameInfo info;
  ASSERT_TRUE(parseMp3FrameHeader(data.data(), data.size(), &info));
  ASSERT_EQ(info.lengthBits, 144 * 8);
  ASSERT_EQ(info.samples, 1152);
  // The pairs stop just at a frame edge (1152), one past it (1153) and several frames on, with and
  // without a seek. The furthest read ends at sample 6000, well inside the 23040 available.
  struct Case {
    int seek;
    int skip;
  } cases[] = {{0, 0}, {0, 10}, {0, 1152}, {0, 1153}, {0, 5000}, {100, 0}, {100, 3000}, {2000, 2000}};
  for (const Case& c : cases) {
    int resets = 0;
    MP3SoundDecoder dec(new NumberingFrameDecoder(&resets));
    SoundDescriptor d;
    d.format = 0x20 | 0x02;
    d.data = data.data();
    d.dataLength = static_cast<uint32_t>(data.size());
    d.mp3Seek = c.seek;
    dec.bindSource(&d, true);
    if (c.skip) dec.decode(nullptr, c.skip);
    std::vector<int16_t> out(500);
    dec.decode(out.data(), 500);
    for (int i = 0; i < 500; ++i) {
      // Seek and skip add up: seek 100 and skip 3000 make the first value 3100.
      ASSERT_EQ(out[i], (c.seek + c.skip + i) & 0x7fff) << "seek " << c.seek << " skip " << c.skip << " at " << i;
    }
    // Continuing without a skip carries on from there.
    dec.decode(out.data(), 500);
    EXPECT_EQ(out[0], (c.seek + c.skip + 500) & 0x7fff);
  }
}

TEST(Mp3Wrapper, EndOfDataAndErrorsGiveSilence) {
  std::vector<uint8_t> data = numberedFrames(2);
  int resets = 0;
  MP3SoundDecoder dec(new NumberingFrameDecoder(&resets));
  SoundDescriptor d;
  d.format = 0x22;
  d.data = data.data();
  d.dataLength = static_cast<uint32_t>(data.size());
  dec.bindSource(&d, true);
  // Filling with 99 shows that the silence is really written and not left over.
  std::vector<int16_t> out(3000, 99);
  // Two frames of 1152 samples; the return value leaves out the silence that fills the rest.
  EXPECT_EQ(dec.decode(out.data(), 3000), 2304);  // frames delivered
  for (int i = 2304; i < 3000; ++i) ASSERT_EQ(out[i], 0) << i;

  // A decoder that could not be made stays silent.
  MP3SoundDecoder none(nullptr);
  none.bindSource(&d, true);
  std::vector<int16_t> quiet(100, 5);
  none.decode(quiet.data(), 100);
  for (int16_t v : quiet) ASSERT_EQ(v, 0);
}

// A frame decoder that takes none of the input it is offered and always wants more.
class RefusingFrameDecoder final : public Mp3FrameDecoder {
 public:
  void reset() override {}
  std::size_t takeInput(const uint8_t*, std::size_t) override {
    ++offers;
    return 0;
  }
  Status decode(uint8_t*, std::size_t, std::size_t* produced) override {
    *produced = 0;
    return NeedInput;
  }
  int offers = 0;
};

// A wrapper that kept offering input until some was taken would never return from this call.
TEST(Mp3Wrapper, ADecoderTakingNoInputEndsTheCallInSilence) {
  std::vector<uint8_t> data = numberedFrames(4);
  auto* refusing = new RefusingFrameDecoder;
  MP3SoundDecoder dec(refusing);
  SoundDescriptor d;
  d.format = 0x22;
  d.data = data.data();
  d.dataLength = static_cast<uint32_t>(data.size());
  d.mp3Seek = 300;  // a pending skip runs first and must end too
  dec.bindSource(&d, true);
  std::vector<int16_t> out(1000, 99);
  EXPECT_EQ(dec.decode(out.data(), 1000), 0);
  for (int16_t v : out) ASSERT_EQ(v, 0);
  // Bounds the offers of the skip and the decode together.
  EXPECT_LE(refusing->offers, 4);
}

TEST(Mp3Header, RefusesWhatIsNotLayerThree) {
  struct Case {
    uint8_t b[4];
    bool ok;
  } cases[] = {
      {{0xFF, 0xFB, 0x90, 0x64}, true},   // MPEG-1 128k 44100
      {{0xFF, 0xF3, 0x90, 0xC4}, true},   // MPEG-2
      {{0xFF, 0xE3, 0x10, 0xC4}, true},   // MPEG-2.5
      {{0xFF, 0xEB, 0x90, 0x64}, false},  // reserved version
      {{0xFF, 0xFD, 0x90, 0x64}, false},  // Layer II
      {{0xFF, 0xFB, 0x00, 0x64}, false},  // free format
      {{0xFF, 0xFB, 0xF0, 0x64}, false},  // bad bit rate
      {{0xFF, 0xFB, 0x9C, 0x64}, false},  // reserved rate
      {{0xFE, 0xFB, 0x90, 0x64}, false},  // no sync
  };
  for (const Case& c : cases) {
    Mp3FrameInfo info;
    EXPECT_EQ(parseMp3FrameHeader(c.b, 4, &info), c.ok) << std::hex << int(c.b[1]) << int(c.b[2]);
  }
  Mp3FrameInfo info;
  const uint8_t padded[4] = {0xFF, 0xFB, 0x92, 0x64};  // 128k 44100 with padding
  ASSERT_TRUE(parseMp3FrameHeader(padded, 4, &info));
  // 144 * 128000 / 44100 is 417 after rounding down, and the padding bit adds one byte.
  EXPECT_EQ(info.lengthBits / 8, 418);
  EXPECT_EQ(parseMp3FrameHeader(padded, 3, &info), false);
  // Rate codes of wrapped sounds by version and index.
  EXPECT_EQ(mp3RateCode(kMp3VersionMpeg1, 1), 3);
  // Codes follow the header's rate index rather than hertz: MPEG-2 index 2 is 16000 Hz, yet its
  // code is above that of index 0, 22050 Hz.
  EXPECT_EQ(mp3RateCode(kMp3VersionMpeg2, 0), 2);
  EXPECT_EQ(mp3RateCode(kMp3VersionMpeg2, 2), 3);
  EXPECT_EQ(mp3RateCode(kMp3VersionMpeg25, 0), 1);
  EXPECT_EQ(mp3RateCode(kMp3VersionMpeg25, 1), 2);
  EXPECT_EQ(mp3RateCode(kMp3VersionMpeg25, 2), 3);
}

}  // namespace
