/*
 * Checks the sample arithmetic and channel setup that mixing rests on by running short
 * hand-computed blocks through the free functions and comparing exact integers. The conversion,
 * volume, envelope and transform functions work in place, so a test builds a block, calls the
 * function and reads the samples back; a block is rebuilt before a call that must start from the
 * original values. Durations and positions count 44100 Hz samples, whatever rate the format names.
 * The channel tests set up a SoundChannel with no mixer behind it and read its public fields.
 */
#include "core/movie/sound_channel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/movie/sound_mixer.h"
#include "tests/support/param_names.h"

namespace {

std::vector<uint8_t> bytesOf(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// Copies instead of casting, since a byte pointer into a buffer need not be aligned for int16_t.
// The count is in samples, so a stereo frame takes two.
std::vector<int16_t> samplesOf(const uint8_t* bytes, std::size_t count) {
  std::vector<int16_t> samples(count);
  std::memcpy(samples.data(), bytes, count * 2);
  return samples;
}

// In a format word bit 0 means stereo, bit 1 means 16-bit, bits 2 and 3 hold the rate code (3 is
// 44100 Hz, one less for each halving) and the high nibble is the compression. The duration counts
// 44100 Hz samples: 4 is four frames at 44 kHz but two at 22 kHz. The last frame belongs to the
// previous block and is in the source format.
struct ConvertCase {
  const char* name;
  uint32_t from;
  uint32_t to;
  int32_t duration;
  std::vector<int> input;  // 16-bit samples or 8-bit bytes, as the source width says
  std::vector<int> last;
  std::vector<int> expected;
};

class ConvertSamplesTest : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertSamplesTest, ConvertsInPlace) {
  const ConvertCase& c = GetParam();
  // Larger than the input because converting in place can grow it: in the triple doubling case 2
  // bytes become 32. The 0xAB fill makes an unwritten output sample show up as a wrong value.
  std::vector<uint8_t> data(256, 0xAB);
  // Four bytes hold one frame of the widest format, stereo 16-bit.
  uint8_t last[4] = {};
  const bool wideIn = c.from & SoundFormatBits::k16Bit;
  for (std::size_t i = 0; i < c.input.size(); ++i) {
    if (wideIn) {
      int16_t s = static_cast<int16_t>(c.input[i]);
      std::memcpy(&data[i * 2], &s, 2);
    } else {
      data[i] = static_cast<uint8_t>(c.input[i]);
    }
  }
  for (std::size_t i = 0; i < c.last.size(); ++i) {
    if (wideIn) {
      int16_t s = static_cast<int16_t>(c.last[i]);
      std::memcpy(&last[i * 2], &s, 2);
    } else {
      last[i] = static_cast<uint8_t>(c.last[i]);
    }
  }
  convertSamples(data.data(), c.duration, c.from, c.to, last);
  const bool wideOut = c.to & SoundFormatBits::k16Bit;
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    int got = wideOut ? samplesOf(&data[i * 2], 1)[0] : data[i];
    EXPECT_EQ(got, c.expected[i]) << c.name << " sample " << i;
  }
}

// Doubling puts the midpoint before each source frame: with a previous left byte of 100 and a new
// one of 200, the output is 150, then 200. Three doublings of 800 after 0 give 400, 800, then 200
// to 800 by 200, then 100 to 800 by 100. Narrowing keeps the high byte and adds 128, so -1 becomes
// 127. Mixing -3 and -4 to mono gives -3, not -4. In the last case only the compression nibble
// differs, so the samples stay.
INSTANTIATE_TEST_SUITE_P(
    Table, ConvertSamplesTest,
    ::testing::Values(
        // 44 kHz stereo to 22 kHz: frames averaged per channel, rounding toward zero.
        ConvertCase{"halve stereo 16", 0x0F, 0x0B, 4, {100, -3, 300, -4, 7, 8, 9, 10}, {}, {200, -3, 8, 9}},
        // Mono halving keeps every second sample.
        ConvertCase{"halve mono 8", 0x0C, 0x08, 4, {10, 20, 30, 40}, {}, {10, 30}},
        // 22 kHz stereo 8-bit to 44 kHz 16-bit: doubled against the previous block's last frame.
        ConvertCase{"double stereo 8",
                    0x09,
                    0x0F,
                    4,
                    {200, 100, 210, 110},
                    {100, 50},
                    {(150 - 128) * 256, (75 - 128) * 256, (200 - 128) * 256, (100 - 128) * 256, (205 - 128) * 256,
                     (105 - 128) * 256, (210 - 128) * 256, (110 - 128) * 256}},
        // 5.5 kHz mono 16-bit up three steps to 44 kHz stereo.
        ConvertCase{"double thrice mono 16",
                    0x02,
                    0x0F,
                    8,
                    {800},
                    {0},
                    {100, 100, 200, 200, 300, 300, 400, 400, 500, 500, 600, 600, 700, 700, 800, 800}},
        ConvertCase{"narrow 16 to 8", 0x0E, 0x0C, 3, {-32768, 32767, -1}, {}, {0, 255, 127}},
        ConvertCase{"stereo to mono 16", 0x0F, 0x0E, 2, {-3, -4, 100, 201}, {}, {-3, 150}},
        ConvertCase{"stereo to mono 8", 0x0D, 0x0C, 2, {255, 254, 1, 2}, {}, {254, 1}},
        ConvertCase{"same format untouched", 0x2F, 0x0F, 2, {5, 6, 7, 8}, {}, {5, 6, 7, 8}}),
    [](const ::testing::TestParamInfo<ConvertCase>& info) { return testnames::words(info.param.name); });

// A level is a 0x8000-based fraction shifted up by 15 bits, so 0x8000 << 15 is full volume. The
// arguments after the data are the number of samples to touch, the stride between them, the
// starting level and the step per touched sample.
TEST(RampVolumeTest, FullLevelKeepsZeroSilencesAndStepsMoveTheLevel) {
  std::vector<int16_t> s = {1000, -1000, 32767, -32768};
  rampVolume16Bit(s.data(), 4, 1, 0x8000 << 15, 0);
  EXPECT_EQ(s, (std::vector<int16_t>{1000, -1000, 32767, -32768}));
  // The count is of touched samples, not of the array's length: 2 with a stride of 2 reaches
  // indexes 0 and 2, which is how one side of a stereo block is scaled alone.
  rampVolume16Bit(s.data(), 2, 2, 0, 0);  // every second sample
  EXPECT_EQ(s, (std::vector<int16_t>{0, -1000, 0, -32768}));
  std::vector<int16_t> r(4, 16384);
  // The level applies before it steps, so the first sample gets the starting level 0. A step of a
  // quarter then gives 16384 * 1/4, 2/4 and 3/4.
  rampVolume16Bit(r.data(), 4, 1, 0, 0x2000 << 15);
  EXPECT_EQ(r, (std::vector<int16_t>{0, 4096, 8192, 12288}));
  std::vector<uint8_t> u = {228, 28, 128, 255};
  // Unsigned 8-bit samples scale around 128, not 0: 228 is 100 above the middle, half of that is
  // 50, giving 178. 255 is 127 above, which halves to 63 and gives 191.
  rampVolume8Bit(u.data(), 4, 1, 0x4000 << 15, 0);
  EXPECT_EQ(u, (std::vector<uint8_t>{178, 78, 128, 191}));
}

TEST(EnvelopeTest, PointsCloserThanOneFrameAreASteppedChange) {
  // 11025 Hz: one frame is 4 positions; points 2 apart would divide by zero.
  std::vector<int16_t> s(8, 8000);
  SoundEnvelope envelope;
  envelope.pointCount = 3;
  envelope.points[0] = SoundEnvelopePoint{0, 0x8000, 0x8000};
  envelope.points[1] = SoundEnvelopePoint{2, 0, 0};
  envelope.points[2] = SoundEnvelopePoint{3, 0x4000, 0x4000};
  std::vector<uint8_t> bytes = bytesOf(s);
  // Eight samples at 11025 Hz span 32 positions. All three points fall inside the first frame, so
  // the last one's level of 0x4000, one half, applies from the first sample on: 8000 becomes 4000.
  applyEnvelope(0x06, bytes.data(), 32, 0, envelope);
  EXPECT_EQ(samplesOf(bytes.data(), 8), (std::vector<int16_t>(8, 4000)));
}

TEST(EnvelopeTest, LevelsAboveFullAreFullAndMonoAveragesBothSides) {
  std::vector<int16_t> s(4, 10000);
  SoundEnvelope envelope;
  envelope.pointCount = 1;
  // Levels are 16-bit but full volume is 0x8000; both values here lie above it and must clamp
  // instead of amplifying.
  envelope.points[0] = SoundEnvelopePoint{0, 0xFFFF, 0x9000};
  std::vector<uint8_t> bytes = bytesOf(s);
  applyEnvelope(0x0F, bytes.data(), 2, 0, envelope);
  EXPECT_EQ(samplesOf(bytes.data(), 4), (std::vector<int16_t>(4, 10000)));
  // Mono: the mean of left 0 and right full is half.
  envelope.points[0] = SoundEnvelopePoint{0, 0, 0x8000};
  bytes = bytesOf(s);
  applyEnvelope(0x0E, bytes.data(), 4, 0, envelope);
  EXPECT_EQ(samplesOf(bytes.data(), 4), (std::vector<int16_t>(4, 5000)));
}

TEST(EnvelopeTest, RampsBetweenPointsAndHoldsOutside) {
  // 44100 Hz mono: hold 0 until 4, ramp to full at 8, then hold full.
  std::vector<int16_t> s(12, 16384);
  SoundEnvelope envelope;
  envelope.pointCount = 2;
  envelope.points[0] = SoundEnvelopePoint{4, 0, 0};
  envelope.points[1] = SoundEnvelopePoint{8, 0x8000, 0x8000};
  std::vector<uint8_t> bytes = bytesOf(s);
  // The block starts before the first point, so level 0 holds for all 10 samples although the ramp
  // begins at position 4. The last two samples lie beyond the duration and keep their value.
  applyEnvelope(0x0E, bytes.data(), 10, 0, envelope);
  // Before the first point the first point's level holds for the rest of the block.
  EXPECT_EQ(samplesOf(bytes.data(), 12),
            (std::vector<int16_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16384, 16384}));
  bytes = bytesOf(s);
  // Starting exactly on the first point, the level rises by 0x2000 a sample: 0, 4096, 8192, 12288,
  // then full from position 8.
  applyEnvelope(0x0E, bytes.data(), 8, 4, envelope);
  EXPECT_EQ(samplesOf(bytes.data(), 12),
            (std::vector<int16_t>{0, 4096, 8192, 12288, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384}));
  // Starting inside the ramp picks up its level there.
  bytes = bytesOf(s);
  // Position 6 is half way from 4 to 8, so the ramp resumes at 8192. The third sample is outside
  // the two-sample duration.
  applyEnvelope(0x0E, bytes.data(), 2, 6, envelope);
  EXPECT_EQ(samplesOf(bytes.data(), 3), (std::vector<int16_t>{8192, 12288, 16384}));
}

TEST(SoundTransformTest, NestedTransformsMultiplyAsMatrices) {
  // A default-constructed transform is the neutral one: combining with it must give the other
  // transform back unchanged.
  SoundTransform identity;
  SoundTransform pan{80, 50, 50, 0, 100};   // left takes half of each side
  SoundTransform swap{100, 0, 100, 100, 0};
  SoundTransform out;
  combineSoundTransforms(&out, pan, identity);
  EXPECT_EQ(out.volume, 80);
  EXPECT_EQ(out.leftFromLeft, 50);
  EXPECT_EQ(out.leftFromRight, 50);
  EXPECT_EQ(out.rightFromLeft, 0);
  EXPECT_EQ(out.rightFromRight, 100);
  // swap after pan: the new left is the old right, the new right is the mix.
  combineSoundTransforms(&out, pan, swap);
  EXPECT_EQ(out.volume, 80);
  // The second transform's rows multiply the first one's columns, in percent: right from left is
  // 100 * 50 + 0 * 0, over 100, which is 50. Swapping the two arguments would give a different
  // mix.
  EXPECT_EQ(out.leftFromLeft, 0);
  EXPECT_EQ(out.leftFromRight, 100);
  EXPECT_EQ(out.rightFromLeft, 50);
  EXPECT_EQ(out.rightFromRight, 50);

  // Applying the combination equals applying one after the other (exact values here).
  std::vector<int16_t> a = {1000, 3000, -2000, 400};
  std::vector<uint8_t> one = bytesOf(a), two = bytesOf(a);
  applySoundTransform(one.data(), 2, 0x0F, out);
  applySoundTransform(two.data(), 2, 0x0F, pan);
  applySoundTransform(two.data(), 2, 0x0F, swap);
  EXPECT_EQ(samplesOf(one.data(), 4), samplesOf(two.data(), 4));
  // For the frame 1000, 3000 the left is 3000 * 80% = 2400 and the right is (500 + 1500) * 80% =
  // 1600.
  EXPECT_EQ(samplesOf(one.data(), 4), (std::vector<int16_t>{2400, 1600, 320, -640}));
}

TEST(SoundTransformTest, SaturatesAndLeavesEightBitAlone) {
  SoundTransform loud{400, 100, 100, 0, 100};
  std::vector<uint8_t> bytes = bytesOf({20000, 20000, -20000, -20000});
  // The left sum is 40000 before the volume of 400 makes it 160000, far beyond 16 bits, so
  // clamping has to come after the full product.
  applySoundTransform(bytes.data(), 2, 0x0F, loud);
  EXPECT_EQ(samplesOf(bytes.data(), 4), (std::vector<int16_t>{32767, 32767, -32768, -32768}));
  bytes = bytesOf({10000, -10000});
  // Mono uses the volume alone: the four matrix entries are 0 here, yet the samples are halved and
  // not silenced.
  applySoundTransform(bytes.data(), 2, 0x0E, SoundTransform{50, 0, 0, 0, 0});
  EXPECT_EQ(samplesOf(bytes.data(), 2), (std::vector<int16_t>{5000, -5000}));
  std::vector<uint8_t> eight = {10, 200};
  applySoundTransform(eight.data(), 2, 0x0C, SoundTransform{0, 0, 0, 0, 0});
  EXPECT_EQ(eight, (std::vector<uint8_t>{10, 200}));
  // Huge script percentages neither overflow nor wrap.
  SoundTransform huge{2000000000, 2000000000, 2000000000, -2000000000, 2000000000};
  // The destination is also both inputs, so the results must not depend on fields already
  // overwritten. Left from left is the sum of two opposite products and cancels to 0, while left
  // from right adds two equal ones and clamps to INT32_MAX.
  combineSoundTransforms(&huge, huge, huge);
  EXPECT_EQ(huge.volume, INT32_MAX);
  bytes = bytesOf({1, -1});
  // With the frame 1, -1 the left is INT32_MAX times -1 and the right is INT32_MIN times 1, so
  // both clamp to the lowest sample.
  applySoundTransform(bytes.data(), 1, 0x0F, huge);
  EXPECT_EQ(huge.leftFromLeft, 0);
  EXPECT_EQ(huge.leftFromRight, INT32_MAX);
  EXPECT_EQ(huge.rightFromLeft, INT32_MIN);
  EXPECT_EQ(huge.rightFromRight, 0);
  EXPECT_EQ(samplesOf(bytes.data(), 2), (std::vector<int16_t>{-32768, -32768}));
}

TEST(SoundChannelTest, SoundInfoKeepsPresentFieldsClampedAndEightPoints) {
  SoundInfo info;
  info.present = 0x0F;
  info.playFlags = 0x2;
  info.inPoint = 0x80000000u;
  info.outPoint = 44100;
  info.loopCount = 65535;
  // More points than a channel has room for; the count must drop to 8 so that later walks over the
  // points stay inside the array.
  info.pointCount = 12;
  for (int i = 0; i < kMaxEnvelopePoints; ++i) info.envelope[i] = SoundEnvelopePoint{uint32_t(i), 1, 2};
  SoundChannel channel;
  channel.applySoundInfo(info);
  EXPECT_EQ(channel.playFlags, 0x2);
  EXPECT_EQ(channel.inPoint, 0x7fffffff);
  EXPECT_EQ(channel.outPoint, 44100);
  EXPECT_EQ(channel.loops, 65535);
  EXPECT_EQ(channel.envelope.pointCount, 8);
  EXPECT_EQ(channel.envelope.points[7].position, 7u);

  SoundInfo none;
  // Play flags are taken even when present marks no field. The in point, out point and envelope
  // keep their defaults instead.
  none.playFlags = 0x1;
  SoundChannel other;
  other.applySoundInfo(none);
  EXPECT_EQ(other.playFlags, 0x1);
  EXPECT_EQ(other.inPoint, 0);
  EXPECT_EQ(other.outPoint, kSoundPositionEnd);
  EXPECT_EQ(other.envelope.pointCount, 0);
}

TEST(SoundChannelTest, ScriptStartsClampTheirInPoint) {
  // Seconds turn into 44100 Hz samples with the fraction dropped: 1.5 gives 66150 and 0.00001
  // gives 0.441, hence 0. Negative, NaN and infinite starts become 0, a finite value too large
  // becomes the highest position, and a negative loop count becomes 0.
  struct Case {
    double seconds;
    int32_t loops;
    int32_t inPoint;
    int32_t keptLoops;
  } cases[] = {{1.5, 3, 66150, 3},        {0, 0, 0, 0},
               {-2, -1, 0, 0},            {1e12, 2, 0x7fffffff, 2},
               {NAN, 1, 0, 1},            {INFINITY, 0, 0, 0},
               {0.00001, 0, 0, 0}};
  for (const Case& c : cases) {
    SoundChannel channel;
    channel.applyScriptStart(c.seconds, c.loops);
    EXPECT_EQ(channel.inPoint, c.inPoint) << c.seconds;
    EXPECT_EQ(channel.loops, c.keptLoops) << c.seconds;
  }
}

TEST(SoundChannelTest, DecodedFormatIsWhatTheDecoderWrites) {
  // The decoded format drops the compression nibble. Nibble 1 also turns 8-bit into 16-bit (0x1D
  // to 0x0F), and nibble 6 loses its stereo bit (0x67 to 0x06), while 0x2D keeps its 8-bit width.
  struct Case {
    uint32_t format;
    uint32_t decoded;
  } cases[] = {{0x0C, 0x0C}, {0x3F, 0x0F}, {0x1D, 0x0F}, {0x2D, 0x0D}, {0x67, 0x06}, {0x5A, 0x0A}};
  for (const Case& c : cases) {
    SoundDescriptor descriptor{c.format, 10, nullptr, 0, 0};
    SoundChannel channel;
    ASSERT_TRUE(channel.setEventSound(&descriptor, nullptr));
    EXPECT_EQ(channel.decodedFormat(), c.decoded) << std::hex << c.format;
    EXPECT_EQ(channel.source.format, c.format);
  }
}

TEST(SoundChannelTest, StreamBlocksAreCopiedAndTheBufferGrows) {
  SoundDescriptor stream{0x0E, 576, nullptr, 0, 0};
  SoundChannel channel;
  channel.setStreamSound(&stream);
  EXPECT_EQ(channel.source.sampleCount, 576u);
  std::vector<uint8_t> block(100, 7);
  ASSERT_TRUE(channel.setStreamBlock(block.data(), 100));
  // Overwriting the caller's vector shows that the channel kept its own copy: byte 99 still reads
  // 7.
  block.assign(100, 9);
  ASSERT_EQ(channel.source.dataLength, 100u);
  EXPECT_EQ(channel.source.data[99], 7);
  std::vector<uint8_t> larger(5000, 3);
  ASSERT_TRUE(channel.setStreamBlock(larger.data(), 5000));
  EXPECT_EQ(channel.source.dataLength, 5000u);
  EXPECT_EQ(channel.source.data[4999], 3);
  // A null block clears the pointer and the length together, so the passed length of 10 is not
  // kept, and the call still succeeds.
  ASSERT_TRUE(channel.setStreamBlock(nullptr, 10));
  EXPECT_EQ(channel.source.data, nullptr);
  EXPECT_EQ(channel.source.dataLength, 0u);
  // Outside a mixer the frame position is 0.
  EXPECT_EQ(channel.streamFramePosition(), 0);
}

}  // namespace
