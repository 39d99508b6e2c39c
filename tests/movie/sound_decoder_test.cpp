/*
 * Checks how a compression nibble picks a decoder, how the PCM decoder walks its source, and how
 * sound positions are brought into the non-negative 31-bit range. A SoundDecoderSet is filled by
 * create and emptied by deleteAll, and must agree with the standalone factory and the support
 * check. A PCM decoder needs bindSource before decode; successive decode calls then continue where
 * the last one stopped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "core/movie/sound_decoder.h"

namespace {

TEST(SoundDecoderFactory, CompressionTable) {
  // The nibble stays in its place in the format word, so the values step by 0x10. Three lookups
  // must give the same answer for a nibble: the factory, the set and the support check.
  struct Case {
    uint32_t nibble;
    bool made;
  } cases[] = {{0x00, true}, {0x10, true}, {0x20, true}, {0x30, true}, {0x40, false},
               {0x50, true}, {0x60, true}, {0x70, false}, {0x80, false}, {0xF0, false}};
  SoundDecoderSet set;
  ASSERT_TRUE(set.create());
  for (const Case& c : cases) {
    // The factory's result belongs to the caller, hence the unique_ptr; pointers from the set are
    // borrowed and end with deleteAll.
    std::unique_ptr<SoundDecoder> d(createSoundDecoder(c.nibble));
    EXPECT_EQ(d != nullptr, c.made) << std::hex << c.nibble;
    EXPECT_EQ(set.decoderFor(c.nibble) != nullptr, c.made) << std::hex << c.nibble;
    // The low four bits carry rate, width and channels and must not affect whether a format is
    // supported.
    EXPECT_EQ(isSoundFormatSupported(c.nibble | 0x0F), c.made) << std::hex << c.nibble;
  }
  EXPECT_NE(dynamic_cast<PCMSoundDecoder*>(set.decoderFor(0x30)), nullptr);
  EXPECT_NE(dynamic_cast<ADPCMSoundDecoder*>(set.decoderFor(0x10)), nullptr);
  EXPECT_NE(dynamic_cast<MP3SoundDecoder*>(set.decoderFor(0x20)), nullptr);
  EXPECT_NE(dynamic_cast<NellymoserSoundDecoder*>(set.decoderFor(0x50)), nullptr);
  EXPECT_TRUE(set.contains(set.decoderFor(0x60)));
  // Membership goes by object, not by type: the set has a PCM decoder too, but this one is not it.
  PCMSoundDecoder stranger;
  EXPECT_FALSE(set.contains(&stranger));
  set.deleteAll();
  EXPECT_EQ(set.decoderFor(0x00), nullptr);
}

TEST(PcmDecoder, EveryWidthAndChannelCount) {
  // Twelve bytes divide evenly by the frame sizes 1, 2 and 4, giving 12, 6 or 3 frames, so even
  // the widest format has a frame to read, one to skip and one left.
  const uint8_t data[] = {0x00, 0x01, 0x80, 0xFF, 0x10, 0x20, 0x30, 0x40, 0x55, 0xAA, 0x01, 0x02};
  for (uint32_t rate = 0; rate < 4; ++rate) {
    for (uint32_t bits : {0u, 2u}) {
      for (uint32_t stereo : {0u, 1u}) {
        SoundDescriptor d;
        d.format = (rate << 2) | bits | stereo;
        d.data = data;
        d.dataLength = sizeof data;
        const int frameBytes = soundFrameBytes(d.format);
        ASSERT_EQ(frameBytes, (bits ? 2 : 1) * (stereo ? 2 : 1));
        PCMSoundDecoder dec;
        dec.bindSource(&d, true);
        const int frames = static_cast<int>(sizeof data) / frameBytes;
        std::vector<uint8_t> out(sizeof data);
        ASSERT_EQ(dec.decode(out.data(), 1), 1);
        // A null destination still moves the read position on, which is how frames are skipped
        // without a buffer.
        ASSERT_EQ(dec.decode(nullptr, 1), 1);  // skip one frame
        ASSERT_EQ(dec.decode(out.data() + frameBytes, frames - 2), frames - 2);
        // Frame 0, then frames 2.. follow it.
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + frameBytes, data));
        EXPECT_TRUE(std::equal(out.begin() + frameBytes, out.begin() + (frames - 1) * frameBytes, data + 2 * frameBytes));
      }
    }
  }
}

TEST(PcmDecoder, ReadsPastTheDataGiveSilence) {
  const uint8_t data[] = {1, 2, 3, 4, 5, 6};
  for (uint32_t format : {0x00u, 0x02u, 0x03u}) {
    SoundDescriptor d;
    d.format = format;
    d.data = data;
    d.dataLength = sizeof data;
    PCMSoundDecoder dec;
    dec.bindSource(&d, true);
    const int fb = soundFrameBytes(format);
    // The 0x77 fill is neither kind of silence, so a byte the decoder left unwritten fails the
    // check below.
    std::vector<uint8_t> out(100 * fb, 0x77);
    EXPECT_EQ(dec.decode(out.data(), 100), 100);
    // Only whole frames count. For stereo 16-bit, 6 bytes hold one frame of 4, and the two bytes
    // left over must come out as silence, not as half a frame.
    const int whole = static_cast<int>(sizeof data) / fb;
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + whole * fb, data));
    for (std::size_t i = whole * fb; i < out.size(); ++i) {
      // Silence is 0 for signed 16-bit samples but 0x80, the middle of the range, for unsigned
      // 8-bit ones.
      ASSERT_EQ(out[i], (format & 2) ? 0 : 0x80) << format << " " << i;
    }
  }
}

TEST(SoundPositions, ClampedIntoRange) {
  int32_t v = -1;
  EXPECT_EQ(clampSoundPosition(0u), 0);
  EXPECT_EQ(clampSoundPosition(0x7fffffffu), 0x7fffffff);
  EXPECT_EQ(clampSoundPosition(0x80000000u), 0x7fffffff);
  EXPECT_EQ(clampSoundPosition(0xffffffffu), 0x7fffffff);
  // The double overload drops the fraction and clamps finite values at both ends. It answers false
  // for NaN and both infinities, and then the output is left unchecked.
  struct Case {
    double in;
    bool ok;
    int32_t out;
  } cases[] = {{0.0, true, 0},
               {-5.0, true, 0},
               {44100.7, true, 44100},
               {1e12, true, 0x7fffffff},
               {-1e12, true, 0},
               {std::numeric_limits<double>::quiet_NaN(), false, 0},
               {std::numeric_limits<double>::infinity(), false, 0},
               {-std::numeric_limits<double>::infinity(), false, 0}};
  for (const Case& c : cases) {
    v = -1;
    EXPECT_EQ(clampSoundPosition(c.in, &v), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(v, c.out) << c.in;
    }
  }
}

}  // namespace
