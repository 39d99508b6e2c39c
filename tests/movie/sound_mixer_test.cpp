/*
 * Drives a SoundMixer through a NullWaveOutput that collects what would have been heard, so that
 * mixing, looping, streaming, device handling and threading can be checked sample by sample. A
 * pump lets the mixer fill free buffers, playing moves them into the output's record, and the next
 * pump notices that they are done. Hooks stand in for the rest of the player and count references
 * on fake sound objects; sounds that end leave their object in a completion list, from which the
 * test drains it. Channels are reference counted: the creator drops its reference once the mixer
 * has accepted or refused the channel.
 */
#include "core/movie/sound_mixer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/foundation/clock.h"
#include "core/player/core_context.h"
#include "core/render/raster/raster_context.h"
#include "tests/support/param_names.h"

namespace {

// The low four bits are rate code, width and stereo: 0x0F is 44100 Hz, 16-bit, stereo, and 0x04 is
// 11025 Hz, 8-bit, mono.
constexpr uint32_t k44Stereo16 = 0x0F;
constexpr uint32_t k44Mono16 = 0x0E;
constexpr uint32_t k11Mono8 = 0x04;

// Stand-in sound objects: ClipReference pointers that count their references.
struct FakeSoundObject {
  int refs = 0;
  int32_t position = 0;
};
// The cast pointer is not a real ClipReference, so it may be handled only by the hooks below,
// which cast it back.
ClipReference* asReference(FakeSoundObject* object) { return reinterpret_cast<ClipReference*>(object); }
FakeSoundObject* asObject(ClipReference* reference) { return reinterpret_cast<FakeSoundObject*>(reference); }

// The hook lambdas capture nothing, so they reach the running test's list through this global. It
// is set in setUpMixer and cleared in TearDown.
SoundCompletionList* gCompletions = nullptr;

// PCM sound bytes kept alive for a test.
struct PcmSound {
  // The descriptor points into the bytes beside it, so a copied PcmSound would still refer to the
  // original's storage. The makers therefore return it by unique_ptr.
  SoundDescriptor descriptor;
  std::vector<uint8_t> bytes;
};

std::unique_ptr<PcmSound> makePcm16(uint32_t format, const std::vector<int16_t>& samples) {
  auto sound = std::make_unique<PcmSound>();
  sound->bytes.resize(samples.size() * 2);
  std::memcpy(sound->bytes.data(), samples.data(), sound->bytes.size());
  sound->descriptor.format = format;
  // The sample count is in frames: the byte size divided by the frame size, so 8192 stereo 16-bit
  // values give 4096.
  sound->descriptor.sampleCount = static_cast<uint32_t>(sound->bytes.size() / soundFrameBytes(format));
  sound->descriptor.data = sound->bytes.data();
  sound->descriptor.dataLength = static_cast<uint32_t>(sound->bytes.size());
  return sound;
}

std::unique_ptr<PcmSound> makePcm8(uint32_t format, const std::vector<uint8_t>& samples) {
  auto sound = std::make_unique<PcmSound>();
  sound->bytes = samples;
  sound->descriptor.format = format;
  sound->descriptor.sampleCount = static_cast<uint32_t>(samples.size() / soundFrameBytes(format));
  sound->descriptor.data = sound->bytes.data();
  sound->descriptor.dataLength = static_cast<uint32_t>(samples.size());
  return sound;
}

class MixerTest : public ::testing::Test {
 protected:
  void SetUp() override { setUpMixer(NullWaveOutput::Support{}); }

  // The old hooks are saved first and the new ones are in place before a mixer exists. The output
  // is handed over to the device, and output_ is a borrowed pointer that must not be used once the
  // mixer is gone.
  void setUpMixer(NullWaveOutput::Support support) {
    savedHooks_ = soundChannelHooks();
    SoundChannelHooks& hooks = soundChannelHooks();
    hooks.retainSoundObject = [](ClipReference* r) { ++asObject(r)->refs; };
    hooks.releaseSoundObject = [](ClipReference* r) { --asObject(r)->refs; };
    hooks.setSoundObjectPosition = [](ClipReference* r, int32_t p) { asObject(r)->position = p; };
    hooks.advanceSoundObjectPosition = [](ClipReference* r, int32_t d) { asObject(r)->position += d; };
    hooks.completionListOf = [](const SoundChannel*) { return gCompletions; };
    gCompletions = &completions_;
    mixer_ = std::make_unique<SoundMixer>();
    output_ = new NullWaveOutput(support);
    mixer_->device()->setOutput(output_);
    mixer_->init(nullptr);
  }

  void TearDown() override {
    // The mixer goes first, while the hooks and the completion list are still there for channels
    // that let go of their sound objects. The references left in the list are given back next, and
    // the saved hooks return last. A test with a local sound object must drain its completion
    // before it returns, or the count would be written to a dead object.
    mixer_.reset();
    ClipReference* drained[SoundCompletionList::kSlots];
    completions_.drain(nullptr, drained);
    for (ClipReference* r : drained) {
      if (r) --asObject(r)->refs;
    }
    gCompletions = nullptr;
    soundChannelHooks() = savedHooks_;
  }

  // A started event channel (the test's reference is dropped), or null when refused.
  SoundChannel* start(const PcmSound& sound, uint8_t playFlags = 0, int32_t loops = 0, int32_t inPoint = 0,
                      int32_t outPoint = kSoundPositionEnd, ClipReference* object = nullptr) {
    // A new channel starts with one reference, owned by the code that made it.
    auto* channel = new SoundChannel();
    EXPECT_TRUE(channel->setEventSound(&sound.descriptor, nullptr));
    channel->playFlags = playFlags;
    channel->loops = loops;
    channel->inPoint = inPoint;
    channel->outPoint = outPoint;
    if (object) {
      // The field is assigned directly, so the reference that the channel will later release has
      // to be counted by hand.
      channel->soundObject = object;
      ++asObject(object)->refs;
    }
    bool started = mixer_->startChannel(channel);
    // After this the mixer's reference alone keeps a started channel alive, so the returned
    // pointer is good only while the mixer holds the channel. A refused channel is gone, hence the
    // null.
    channel->release();
    return started ? channel : nullptr;
  }

  // Pumps and plays until at least frames stereo 16-bit frames came out; answers the samples.
  std::vector<int16_t> play(std::size_t frames) {
    // A frame is 4 bytes, so this helper fits stereo 16-bit output only. The played record grows
    // over the whole test, and the answer is all of it, often more than was asked for.
    while (output_->played().size() < frames * 4) {
      output_->pump();
      // Nothing was queued, as after the device has closed; without this the loop would not end.
      if (output_->playAll() == 0) break;
    }
    std::vector<int16_t> samples(output_->played().size() / 2);
    std::memcpy(samples.data(), output_->played().data(), samples.size() * 2);
    return samples;
  }

  SoundChannelHooks savedHooks_;
  SoundCompletionList completions_;
  std::unique_ptr<SoundMixer> mixer_;
  NullWaveOutput* output_ = nullptr;
  // Time stands still unless a test advances it, which makes the stream positions exact.
  ScopedFakeClock clock_{1000};
};

TEST_F(MixerTest, PreparesFourBuffersOfEightKilobytesAndPumpsAtHalfABuffer) {
  EXPECT_EQ(mixer_->outputFormat(), k44Stereo16);
  EXPECT_EQ(mixer_->bufferCount(), 4);
  EXPECT_EQ(mixer_->bufferBytes(), 8192);
  EXPECT_EQ(mixer_->bufferDuration(), 2048);
  // Setting up the mixer does not open the device; starting the first channel does.
  EXPECT_TRUE(mixer_->deviceClosed());

  // Long enough to fill the first four buffers, which take 4 * 2048 = 8192 frames.
  auto sound = makePcm16(k44Mono16, std::vector<int16_t>(100000, 5));
  ASSERT_NE(start(*sound), nullptr);
  EXPECT_FALSE(mixer_->deviceClosed());
  EXPECT_TRUE(output_->isOpen());
  EXPECT_EQ(output_->format().sampleRate, 44100);
  EXPECT_EQ(output_->format().channels, 2);
  EXPECT_EQ(output_->format().bitsPerSample, 16);
  EXPECT_EQ(output_->format().blockAlign, 4);
  EXPECT_EQ(output_->format().bytesPerSecond, 176400);
  // 2048 samples last 46 ms: the pump runs every 23 ms at 11 ms resolution.
  EXPECT_TRUE(output_->timerRunning());
  EXPECT_EQ(output_->timerPeriod(), 23u);
  EXPECT_EQ(output_->timerResolution(), 11u);

  output_->pump();
  EXPECT_EQ(output_->queuedCount(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(mixer_->buffer(i).inUse);
}

struct FormatCase {
  NullWaveOutput::Support support;
  uint32_t expected;
  int32_t rate;
  int32_t channels;
  int32_t bits;
};

class FormatChoiceTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatChoiceTest, FollowsWhatTheDeviceSupports) {
  const FormatCase& c = GetParam();
  NullWaveOutput output(c.support);
  // The high nibble of the request passes through and only the low four bits are chosen.
  EXPECT_EQ(WaveOutDevice::chooseFormat(0x20, &output), 0x20 | c.expected);
  EXPECT_EQ(WaveOutDevice::chooseFormat(0, &output), c.expected);
  WaveFormat wave = WaveOutDevice::describeFormat(c.expected);
  EXPECT_EQ(wave.sampleRate, c.rate);
  EXPECT_EQ(wave.channels, c.channels);
  EXPECT_EQ(wave.bitsPerSample, c.bits);
  EXPECT_EQ(wave.blockAlign, c.channels * c.bits / 8);
  EXPECT_EQ(wave.bytesPerSecond, c.rate * c.channels * c.bits / 8);

  // The same choice is checked through a mixer's own setup, since the buffer length in time
  // depends on it.
  SoundMixer mixer;
  mixer.device()->setOutput(new NullWaveOutput(c.support));
  mixer.init(nullptr);
  EXPECT_EQ(mixer.outputFormat(), c.expected);
  // A buffer of 8192 bytes, counted in 44100 Hz samples.
  EXPECT_EQ(mixer.bufferDuration(), (8192 / (c.channels * c.bits / 8)) << (3 - soundRateCode(c.expected)));
}

// The choice falls back step by step: first the rate halves, then stereo goes, and with nothing
// supported 11025 Hz mono 8-bit is left.
INSTANTIATE_TEST_SUITE_P(
    Devices, FormatChoiceTest,
    ::testing::Values(FormatCase{{true, true, true}, 0x0F, 44100, 2, 16},
                      FormatCase{{false, true, true}, 0x0B, 22050, 2, 16},
                      FormatCase{{false, true, false}, 0x0A, 22050, 1, 16},
                      FormatCase{{false, false, false}, 0x04, 11025, 1, 8}),
    [](const ::testing::TestParamInfo<FormatCase>& info) {
      const FormatCase& c = info.param;
      return "Rate" + std::to_string(c.rate) + "Channels" + std::to_string(c.channels) + "Bits" + std::to_string(c.bits);
    });

TEST(WaveFormatTest, SpeechVariantOpensAt8000Hz) {
  // The rate bits of 0x5F alone would say 44100 Hz, but the compression nibble overrides them.
  // Width and channels still count: 8000 * 2 * 2 = 32000 bytes a second.
  EXPECT_EQ(WaveOutDevice::describeFormat(0x5F).sampleRate, 8000);
  EXPECT_EQ(WaveOutDevice::describeFormat(0x5F).bytesPerSecond, 32000);
}

// The 11025 Hz signal doubled twice with interpolation over the whole stream,
// the frame before the first being the first itself; then widened and duplicated.
std::vector<int16_t> referenceUpsample(const std::vector<uint8_t>& x) {
  auto doubleOnce = [](const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(in.size() * 2);
    for (std::size_t k = 0; k < in.size(); ++k) {
      // The first value has no predecessor and stands in for it, so the output starts level and
      // does not rise from silence.
      const int previous = k ? in[k - 1] : in[0];
      out[2 * k + 1] = in[k];
      // The midpoint goes before the value it leads to: 10, 20 becomes 10, 10, 15, 20.
      out[2 * k] = static_cast<uint8_t>((previous + in[k]) >> 1);
    }
    return out;
  };
  // Two separate passes, each rounding down, are not the same as one fourfold interpolation. The
  // result is compared for equality, so the rounding has to happen at the same stages.
  std::vector<uint8_t> z = doubleOnce(doubleOnce(x));
  std::vector<int16_t> out;
  for (uint8_t u : z) {
    const int16_t s = static_cast<int16_t>((u - 128) * 256);
    out.push_back(s);
    out.push_back(s);
  }
  return out;
}

TEST_F(MixerTest, Mono8Bit11kBecomesStereo16Bit44kInterpolatedAcrossBlocks) {
  // 512 source values last exactly one buffer of 2048 output frames, so the three groups put block
  // borders at known places.
  std::vector<uint8_t> x(512 * 3);
  // An uneven pattern, so that a repeated, skipped or shifted value changes the result.
  for (std::size_t n = 0; n < x.size(); ++n) x[n] = static_cast<uint8_t>((n * 37 + n * n) & 0xFF);
  auto sound = makePcm8(k11Mono8, x);
  ASSERT_NE(start(*sound), nullptr);
  std::vector<int16_t> got = play(2048 * 3);
  std::vector<int16_t> expected = referenceUpsample(x);
  ASSERT_GE(got.size(), expected.size());
  // The played record also holds the silent buffers mixed after the sound ended; they are cut off
  // before comparing.
  got.resize(expected.size());
  EXPECT_EQ(got, expected);
  // The second block's first frame interpolates from the first block's last one.
  const int joined = ((((x[511] + x[512]) >> 1) + x[511]) >> 1);
  EXPECT_EQ(got[2048 * 2], static_cast<int16_t>((joined - 128) * 256));
}

struct SumCase {
  uint32_t format;  // of both sounds and the device's choice
  NullWaveOutput::Support support;
  int a;
  int b;
  int expected;
};

// The output's abilities come from the parameter, so the device format equals the sounds' format
// and no conversion changes the values before they are added.
class SumTest : public MixerTest, public ::testing::WithParamInterface<SumCase> {
 protected:
  void SetUp() override { setUpMixer(GetParam().support); }
};

TEST_P(SumTest, TwoBlocksSumWithSaturation) {
  const SumCase& c = GetParam();
  ASSERT_EQ(mixer_->outputFormat(), c.format);
  std::unique_ptr<PcmSound> first, second;
  if (c.format & SoundFormatBits::k16Bit) {
    // 8192 values fill at least one buffer in either format, so the buffer checked below has no
    // silent tail.
    first = makePcm16(c.format, std::vector<int16_t>(8192, static_cast<int16_t>(c.a)));
    second = makePcm16(c.format, std::vector<int16_t>(8192, static_cast<int16_t>(c.b)));
  } else {
    first = makePcm8(c.format, std::vector<uint8_t>(8192, static_cast<uint8_t>(c.a)));
    second = makePcm8(c.format, std::vector<uint8_t>(8192, static_cast<uint8_t>(c.b)));
  }
  ASSERT_NE(start(*first), nullptr);
  ASSERT_NE(start(*second), nullptr);
  output_->pump();
  ASSERT_TRUE(output_->playNext());
  const std::vector<uint8_t>& bytes = output_->played();
  ASSERT_EQ(bytes.size(), 8192u);
  for (std::size_t i = 0; i < bytes.size(); i += (c.format & SoundFormatBits::k16Bit) ? 2 : 1) {
    // Puts the little-endian byte pair back together; the cast restores the sign.
    int value = (c.format & SoundFormatBits::k16Bit) ? static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8)) : bytes[i];
    ASSERT_EQ(value, c.expected) << "byte " << i;
  }
}

// 8-bit sums are taken around 128: 200 + 100 - 128 = 172. The pair 255, 255 would give 382 and
// stops at 255; the pair 0, 10 would give -118 and stops at 0.
INSTANTIATE_TEST_SUITE_P(
    Outputs, SumTest,
    ::testing::Values(SumCase{k44Stereo16, {}, 32767, 32767, 32767}, SumCase{k44Stereo16, {}, 30000, 30000, 32767},
                      SumCase{k44Stereo16, {}, -32768, -32768, -32768}, SumCase{k44Stereo16, {}, -20000, 5000, -15000},
                      SumCase{k11Mono8, {false, false, false}, 255, 255, 255},
                      SumCase{k11Mono8, {false, false, false}, 200, 100, 172},
                      SumCase{k11Mono8, {false, false, false}, 0, 10, 0}),
    [](const ::testing::TestParamInfo<SumCase>& info) {
      const SumCase& c = info.param;
      return std::string(c.format == k44Stereo16 ? "Stereo16_" : "Mono8_") + testnames::number(c.a) + "_Plus_" +
             testnames::number(c.b);
    });

TEST_F(MixerTest, EnvelopeOfOnePointHalvesTheLeftSide) {
  std::vector<int16_t> samples(4096 * 2, 20000);
  auto sound = makePcm16(k44Stereo16, samples);
  auto* channel = new SoundChannel();
  ASSERT_TRUE(channel->setEventSound(&sound->descriptor, nullptr));
  channel->envelope.pointCount = 1;
  // A single point holds its levels for the whole sound. 0x4000 is half of the full 0x8000, so the
  // left 20000 becomes 10000 and the right stays.
  channel->envelope.points[0] = SoundEnvelopePoint{0, 0x4000, 0x8000};
  ASSERT_TRUE(mixer_->startChannel(channel));
  channel->release();
  std::vector<int16_t> got = play(4096);
  ASSERT_GE(got.size(), 4096u * 2);
  for (std::size_t i = 0; i < 4096 * 2; i += 2) {
    ASSERT_EQ(got[i], 10000) << i;
    ASSERT_EQ(got[i + 1], 20000) << i;
  }
}

TEST_F(MixerTest, EnvelopeRampFollowsTheMixedPositionAcrossBuffers) {
  // Silence to full over 4096 samples: the second buffer starts half way.
  auto sound = makePcm16(k44Mono16, std::vector<int16_t>(8192, 16384));
  auto* channel = new SoundChannel();
  ASSERT_TRUE(channel->setEventSound(&sound->descriptor, nullptr));
  channel->envelope.pointCount = 2;
  channel->envelope.points[0] = SoundEnvelopePoint{0, 0, 0};
  channel->envelope.points[1] = SoundEnvelopePoint{4096, 0x8000, 0x8000};
  ASSERT_TRUE(mixer_->startChannel(channel));
  channel->release();
  std::vector<int16_t> got = play(8192);
  ASSERT_GE(got.size(), 8192u * 2);
  EXPECT_EQ(got[0], 0);
  // Frame 2048 opens the second buffer. The envelope must continue from the channel's position,
  // 2048 / 4096 * 16384 = 8192; counting from the start of the buffer would give 0 again.
  EXPECT_EQ(got[2048 * 2], 8192);
  EXPECT_EQ(got[1024 * 2], 4096);
  // Past the last point its level holds.
  EXPECT_EQ(got[5000 * 2], 16384);
}

TEST_F(MixerTest, NinthChannelIsRefusedButItsStopFlagStillStops) {
  auto a = makePcm16(k44Mono16, std::vector<int16_t>(100000, 1));
  auto b = makePcm16(k44Mono16, std::vector<int16_t>(100000, 2));
  for (int i = 0; i < 4; ++i) ASSERT_NE(start(*a), nullptr);
  for (int i = 0; i < 4; ++i) ASSERT_NE(start(*b), nullptr);
  EXPECT_EQ(mixer_->liveChannelCount(), 8);
  // The mixer plays eight channels at a time, and the ninth start must leave the count as it was.
  EXPECT_EQ(start(*b), nullptr);
  EXPECT_EQ(mixer_->liveChannelCount(), 8);
  EXPECT_TRUE(mixer_->isPlaying(&a->descriptor));
  // The ninth with the stop flag is refused, and a's four channels stop.
  EXPECT_EQ(start(*a, 0x2), nullptr);
  EXPECT_FALSE(mixer_->isPlaying(&a->descriptor));
  EXPECT_EQ(mixer_->liveChannelCount(), 4);
  // With room: the do-not-restart flag refuses only while its sound plays.
  EXPECT_EQ(start(*b, 0x1), nullptr);
  auto c = makePcm16(k44Mono16, std::vector<int16_t>(100000, 3));
  EXPECT_NE(start(*c, 0x1), nullptr);
  EXPECT_EQ(mixer_->liveChannelCount(), 5);
  // The stop flag stops the sound and never starts it.
  EXPECT_EQ(start(*c, 0x2), nullptr);
  EXPECT_FALSE(mixer_->isPlaying(&c->descriptor));
  EXPECT_EQ(mixer_->liveChannelCount(), 4);
}

struct LoopCase {
  int32_t inPoint;
  int32_t outPoint;
  int32_t loops;
  // How often the range is heard. A loop count of 0 and one of 1 both mean once, as the last two
  // cases show.
  int32_t plays;
};

class LoopTest : public MixerTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopTest, EachLoopRestartsAtTheInPoint) {
  const LoopCase& c = GetParam();
  std::vector<int16_t> samples(1000);
  // Each value is its index plus one, so an output sample tells which source frame it came from
  // and 0 can only be silence.
  for (int i = 0; i < 1000; ++i) samples[i] = static_cast<int16_t>(i + 1);
  auto sound = makePcm16(k44Mono16, samples);
  FakeSoundObject object;
  ASSERT_NE(start(*sound, 0, c.loops, c.inPoint, c.outPoint, asReference(&object)), nullptr);
  // The out point is exclusive and is limited by the sound's own length.
  const int32_t end = c.outPoint < 1000 ? c.outPoint : 1000;
  const std::size_t length = static_cast<std::size_t>(end - c.inPoint);
  // The extra 2048 frames bring silence after the last loop into the record, so a loop too many
  // would be noticed.
  std::vector<int16_t> got = play(length * c.plays + 2048);
  ASSERT_GE(got.size(), (length * c.plays + 1) * 2);
  std::size_t frame = 0;
  for (int loop = 0; loop < c.plays; ++loop) {
    for (int32_t i = c.inPoint; i < end; ++i, ++frame) ASSERT_EQ(got[frame * 2], i + 1) << "loop " << loop;
  }
  for (; frame < got.size() / 2; ++frame) ASSERT_EQ(got[frame * 2], 0);
  // The sound object ends at the end position, not at the sum of all loops.
  EXPECT_EQ(object.position, end);
  // The sound ended: its object waits in the completion slots, counted.
  ClipReference* drained[SoundCompletionList::kSlots];
  // A sound reports completion once, after its last loop and not after each one.
  ASSERT_EQ(completions_.drain(mixer_.get(), drained), 1);
  EXPECT_EQ(drained[0], asReference(&object));
  EXPECT_EQ(drained[1], nullptr);
  // Purging drops the finished channel, and with it the channel's own reference to the object.
  mixer_->purgeStoppedChannels();
  EXPECT_EQ(object.refs, 1);  // the drained reference only
  --object.refs;
}

// Loops cross buffer borders here: 450 frames five times are 2250 and 900 three times are 2700,
// both more than the 2048 of one buffer.
INSTANTIATE_TEST_SUITE_P(Cases, LoopTest,
                         ::testing::Values(LoopCase{100, kSoundPositionEnd, 3, 3}, LoopCase{0, 400, 2, 2},
                                           LoopCase{250, 700, 5, 5}, LoopCase{10, kSoundPositionEnd, 0, 1},
                                           LoopCase{10, kSoundPositionEnd, 1, 1}),
                         [](const ::testing::TestParamInfo<LoopCase>& info) {
                           const LoopCase& c = info.param;
                           return "In" + std::to_string(c.inPoint) + "Out" +
                                  (c.outPoint == kSoundPositionEnd ? std::string("End") : std::to_string(c.outPoint)) +
                                  "Loops" + std::to_string(c.loops);
                         });

TEST_F(MixerTest, InPointsAtOrPastTheEndAreRefused) {
  auto sound = makePcm16(k44Mono16, std::vector<int16_t>(1000, 1));
  // An in point of 1000 in a 1000-frame sound leaves nothing to play, and so does one equal to the
  // out point.
  EXPECT_EQ(start(*sound, 0, 0, 1000), nullptr);
  EXPECT_EQ(start(*sound, 0, 0, 500, 500), nullptr);
  EXPECT_EQ(start(*sound, 0, 0, kSoundPositionEnd), nullptr);
  // A sound-info in-point beyond 31 bits is clamped, so it stays past the end.
  auto* channel = new SoundChannel();
  ASSERT_TRUE(channel->setEventSound(&sound->descriptor, nullptr));
  SoundInfo info;
  info.present = 0x03;
  info.inPoint = 0xF0000000u;
  info.outPoint = 0xFFFFFFFFu;
  channel->applySoundInfo(info);
  EXPECT_EQ(channel->inPoint, kSoundPositionEnd);
  EXPECT_EQ(channel->outPoint, kSoundPositionEnd);
  EXPECT_FALSE(mixer_->startChannel(channel));
  channel->release();
  EXPECT_EQ(mixer_->liveChannelCount(), 0);
}

TEST_F(MixerTest, DeviceClosesAfterMoreIdleMixesThanBuffersAndReopens) {
  auto sound = makePcm16(k44Mono16, std::vector<int16_t>(100, 7));
  ASSERT_NE(start(*sound), nullptr);
  int pumps = 0;
  // The limit of 100 turns a device that does not close into a failed check instead of an endless
  // loop.
  while (output_->isOpen() && pumps < 100) {
    output_->pump();
    // Playing everything between pumps makes the device look as if it ran dry, which adds a buffer
    // on a later pump. The idle limit grows with the buffer count, so the number of pumps is
    // checked as a range.
    output_->playAll();
    ++pumps;
  }
  EXPECT_FALSE(output_->isOpen());
  EXPECT_TRUE(mixer_->deviceClosed());
  EXPECT_FALSE(output_->timerRunning());
  EXPECT_EQ(output_->closeCount(), 1);
  // One mix heard the sound; the device closed on the first pump whose idle mixes
  // outnumbered the buffers.
  EXPECT_GT(mixer_->bufferCount(), 4);
  EXPECT_GE(pumps, 2);
  EXPECT_LE(pumps, 4);
  // Starting a channel opens the closed device again, so it need not be reopened by hand.
  ASSERT_NE(start(*sound), nullptr);
  EXPECT_TRUE(output_->isOpen());
  EXPECT_EQ(output_->openCount(), 2);
}

TEST_F(MixerTest, DeviceThatWillNotOpenRefusesAndStopsEverything) {
  output_->setOpenFails(true);
  auto sound = makePcm16(k44Mono16, std::vector<int16_t>(100, 7));
  // The start is refused and no channel stays behind that nothing would ever play.
  EXPECT_EQ(start(*sound), nullptr);
  EXPECT_EQ(mixer_->liveChannelCount(), 0);
  EXPECT_TRUE(mixer_->deviceClosed());
}

TEST_F(MixerTest, BuffersGrowWhenTheDeviceRunsDryButNotAfterOpening) {
  auto sound = makePcm16(k44Mono16, std::vector<int16_t>(200000, 7));
  ASSERT_NE(start(*sound), nullptr);
  output_->pump();  // first pump after opening fills all four, no growth
  EXPECT_EQ(mixer_->bufferCount(), 4);
  output_->playAll();
  output_->pump();  // all came back at once: ran dry
  EXPECT_EQ(mixer_->bufferCount(), 5);
  output_->playNext();
  // One of five buffers returned and four were still queued, so there was no gap and the count
  // stays.
  output_->pump();  // one came back: fine
  EXPECT_EQ(mixer_->bufferCount(), 5);
}

TEST_F(MixerTest, ClosingWhileBuffersStayPlayingWaitsAtMostFiftyTimes) {
  auto sound = makePcm16(k44Mono16, std::vector<int16_t>(200000, 7));
  ASSERT_NE(start(*sound), nullptr);
  output_->pump();
  // The buffers go on reporting that they are playing for longer than the close is willing to
  // wait.
  output_->setStuckAfterReset(1000);
  // Real time is measured here because the waits are real sleeps, while the fake clock stands
  // still.
  auto begin = std::chrono::steady_clock::now();
  // Close still succeeds when its patience runs out. The 50 waits are shared by all buffers, not
  // granted to each one.
  EXPECT_TRUE(mixer_->device()->close());
  auto elapsed = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(elapsed, std::chrono::milliseconds(50));
  EXPECT_LT(elapsed, std::chrono::seconds(2));
  // 50 waits in all, then one last question per remaining buffer.
  EXPECT_GE(output_->isPlayingCalls(), 50);
  EXPECT_LE(output_->isPlayingCalls(), 50 + kMaxMixerBuffers);
  EXPECT_FALSE(output_->isOpen());
  EXPECT_FALSE(output_->timerRunning());
}

TEST_F(MixerTest, CompletionSlotsHoldSixteenAndDropTheRest) {
  SoundCompletionList list;
  FakeSoundObject objects[17];
  // Queuing takes a reference for a slot it fills. The seventeenth finds no slot and must not be
  // counted, as nobody would give that reference back.
  for (FakeSoundObject& object : objects) list.queue(asReference(&object));
  ClipReference* drained[SoundCompletionList::kSlots];
  // Draining hands the references over in queue order, empties the slots and sets unused entries
  // to null, so the caller owes one release per non-null entry.
  EXPECT_EQ(list.drain(mixer_.get(), drained), 16);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(drained[i], asReference(&objects[i]));
    EXPECT_EQ(objects[i].refs, 1);
    --objects[i].refs;
  }
  EXPECT_EQ(objects[16].refs, 0);  // dropped, not counted
  EXPECT_EQ(list.drain(mixer_.get(), drained), 0);
  EXPECT_EQ(drained[0], nullptr);
  // Slots free again after a drain.
  EXPECT_TRUE(list.queue(asReference(&objects[16])));
  EXPECT_EQ(list.drain(mixer_.get(), drained), 1);
  --objects[16].refs;
}

TEST_F(MixerTest, SeventeenSoundsEndingInOneMixQueueSixteen) {
  // More channels than the mixer plays at once cannot end together, so they end
  // over two mixes with the slots left undrained.
  FakeSoundObject objects[17];
  std::vector<std::unique_ptr<PcmSound>> sounds;
  for (int round = 0; round < 3; ++round) {
    // Rounds of 8, 8 and 1: eight is as many as the mixer plays at once, and the last round brings
    // the one sound too many.
    for (int i = round * 8; i < round * 8 + 8 && i < 17; ++i) {
      sounds.push_back(makePcm16(k44Mono16, std::vector<int16_t>(10, 1)));
      ASSERT_NE(start(*sounds.back(), 0, 0, 0, kSoundPositionEnd, asReference(&objects[i])), nullptr);
    }
    output_->pump();
    output_->playAll();
    // Purging frees the channels for the next round and drops their references, while the
    // completion list keeps its own.
    mixer_->purgeStoppedChannels();
  }
  ClipReference* drained[SoundCompletionList::kSlots];
  EXPECT_EQ(completions_.drain(mixer_.get(), drained), 16);
  // No null check is needed, since the drain above filled all sixteen entries.
  for (ClipReference* r : drained) --asObject(r)->refs;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(objects[i].refs, 0);
  EXPECT_EQ(objects[16].refs, 0);
}

TEST_F(MixerTest, StopOperationsByOwnerNameAndDescriptor) {
  static const char* names[3] = {"Drum", "bell", nullptr};
  SoundChannelHooks& hooks = soundChannelHooks();
  // The record pointers are the small numbers 1 to 3 and serve only as indexes into the names.
  // Number 3 stands for a sound without a name.
  hooks.exportName = [](const CharacterRecord* r) { return names[reinterpret_cast<uintptr_t>(r) - 1]; };
  auto sound = makePcm16(k44Mono16, std::vector<int16_t>(100000, 1));
  int ownerA = 0, ownerB = 0;
  auto startOf = [&](const void* owner, uintptr_t record) {
    auto* channel = new SoundChannel();
    channel->setEventSound(&sound->descriptor, nullptr);
    channel->ownerKey = owner;
    channel->soundRecord = reinterpret_cast<CharacterRecord*>(record);
    EXPECT_TRUE(mixer_->startChannel(channel));
    channel->release();
  };
  startOf(&ownerA, 1);
  startOf(&ownerA, 2);
  startOf(&ownerA, 3);
  startOf(&ownerB, 1);
  // Names match without regard to case, and the owner must match too: ownerB's channel has the
  // same name and goes on playing.
  mixer_->stopSoundsOf(&ownerA, "DRUM");
  EXPECT_EQ(mixer_->liveChannelCount(), 3);
  mixer_->stopSoundsOf(&ownerA, "nothing");
  EXPECT_EQ(mixer_->liveChannelCount(), 3);
  // A null name stops the owner's remaining channels, including the one that has no name.
  mixer_->stopSoundsOf(&ownerA, nullptr);
  EXPECT_EQ(mixer_->liveChannelCount(), 1);
  // Stopping by descriptor ignores the owner and goes by the descriptor the channels were set up
  // with.
  mixer_->stopSound(&sound->descriptor);
  EXPECT_EQ(mixer_->liveChannelCount(), 0);
}

TEST_F(MixerTest, DetachTimelineMovesSourcesToTheRoot) {
  static int timelines[2];
  // The root has no root above it and gets null, so detaching the root itself clears the channel's
  // source instead of pointing it back at the timeline that is going away.
  soundChannelHooks().rootTimelineOf = [](Timeline* t) {
    Timeline* root = reinterpret_cast<Timeline*>(&timelines[0]);
    return t == root ? nullptr : root;
  };
  Timeline* root = reinterpret_cast<Timeline*>(&timelines[0]);
  Timeline* nested = reinterpret_cast<Timeline*>(&timelines[1]);
  auto sound = makePcm16(k44Mono16, std::vector<int16_t>(100000, 1));
  auto* channel = new SoundChannel();
  channel->setEventSound(&sound->descriptor, nullptr);
  channel->sourceTimeline = nested;
  ASSERT_TRUE(mixer_->startChannel(channel));
  mixer_->detachTimeline(nested);
  EXPECT_EQ(channel->sourceTimeline, root);
  mixer_->detachTimeline(root);
  EXPECT_EQ(channel->sourceTimeline, nullptr);
  // The test kept its reference until here because it reads the channel's field after the start.
  channel->release();
}

TEST_F(MixerTest, SourceTransformSwapsSides) {
  static int timeline;
  soundChannelHooks().sourceTransform = [](Timeline*, SoundTransform* out) {
    SoundTransform swap{100, 0, 100, 100, 0};
    SoundTransform half{50, 100, 0, 0, 100};
    // The swap comes first and the halving second: 1000, -3000 becomes -3000, 1000 and then -1500,
    // 500.
    combineSoundTransforms(out, swap, half);
  };
  std::vector<int16_t> samples;
  for (int i = 0; i < 4096; ++i) {
    samples.push_back(1000);
    samples.push_back(-3000);
  }
  auto sound = makePcm16(k44Stereo16, samples);
  auto* channel = new SoundChannel();
  channel->setEventSound(&sound->descriptor, nullptr);
  // The transform hook is asked through the source timeline, so a channel needs one for the
  // transform to apply.
  channel->sourceTimeline = reinterpret_cast<Timeline*>(&timeline);
  ASSERT_TRUE(mixer_->startChannel(channel));
  channel->release();
  std::vector<int16_t> got = play(4096);
  for (std::size_t i = 0; i < 4096 * 2; i += 2) {
    ASSERT_EQ(got[i], -1500);
    ASSERT_EQ(got[i + 1], 500);
  }
}

TEST_F(MixerTest, EventBytesAreTheChannelsOwnOnceStarted) {
  // The movie's buffer may move or be overwritten while the mixer decodes.
  auto sound = makePcm16(k44Mono16, std::vector<int16_t>(4096, 1234));
  ASSERT_NE(start(*sound), nullptr);
  // Overwriting and then freeing the source catches both a late read of changed bytes and a read
  // of freed memory.
  std::fill(sound->bytes.begin(), sound->bytes.end(), 0xEE);
  sound->bytes.clear();
  sound->bytes.shrink_to_fit();
  std::vector<int16_t> got = play(4096);
  for (std::size_t i = 0; i < 4096 * 2; ++i) ASSERT_EQ(got[i], 1234) << i;

  // A shared block is pinned, not copied: two channels read the same bytes.
  std::vector<int16_t> values(4096, -55);
  SoundDataBlock* block = SoundDataBlock::copyOf(reinterpret_cast<const uint8_t*>(values.data()), 8192);
  ASSERT_NE(block, nullptr);
  // The data pointer is null because the bytes come from the block passed beside the descriptor;
  // the length is still needed.
  SoundDescriptor descriptor{k44Mono16, 4096, nullptr, 8192, 0};
  auto* first = new SoundChannel();
  auto* second = new SoundChannel();
  ASSERT_TRUE(first->setEventSound(&descriptor, block));
  ASSERT_TRUE(second->setEventSound(&descriptor, block));
  EXPECT_EQ(first->source.data, block->bytes());
  EXPECT_EQ(second->source.data, block->bytes());
  // Each channel took its own reference to the block, so the creator may let go now and the bytes
  // live until the last channel does.
  block->release();
  first->release();  // the second still holds the bytes
  ASSERT_TRUE(mixer_->startChannel(second));
  second->release();
  // The record still holds the first sound. Once cleared, the samples answered next begin with the
  // new one.
  output_->played().clear();
  got = play(2048);
  EXPECT_EQ(got[0], -55);
  EXPECT_EQ(got[4095], -55);
}

// A stream fed block by block from a queue of blocks; an empty entry is a frame without a block.
struct StreamFeed {
  std::deque<std::vector<int16_t>> blocks;
  // Answered by the streamEnded hook. It separates a feed that is finished from one that merely
  // has nothing yet.
  bool ended = false;
  int calls = 0;
  SoundMixer* reenter = nullptr;
  // Started from inside the fill, as the read-ahead starts event sounds.
  const PcmSound* startFromFill = nullptr;
  // Holds the test's reference to the newest event channel, released when the next one replaces it
  // or at the end of the test.
  SoundChannel* startedFromFill = nullptr;
};
StreamFeed* gFeed = nullptr;

// The mixer calls this during a mix when the stream needs its next block. True means carry on,
// with a frame of silence if no block was set. False ends the channel when the stream has ended,
// and otherwise leaves it starved.
bool feedStream(SoundChannel* channel) {
  StreamFeed& feed = *gFeed;
  ++feed.calls;
  if (feed.reenter) feed.reenter->onTimer();  // must come straight back
  if (feed.startFromFill) {
    SoundMixer* mixer = channel->mixer.load();
    mixer->stopSound(&feed.startFromFill->descriptor);  // marks the earlier one; no purge inside the mix
    auto* started = new SoundChannel();
    started->setEventSound(&feed.startFromFill->descriptor, nullptr);
    if (mixer->startChannel(started)) {
      // The previous channel's reference goes only after the new one has started. A refused
      // channel drops its single reference in the other branch.
      if (feed.startedFromFill) feed.startedFromFill->release();
      feed.startedFromFill = started;
    } else {
      started->release();
    }
  }
  if (feed.blocks.empty()) {
    feed.ended = true;
    return false;
  }
  std::vector<int16_t> block = std::move(feed.blocks.front());
  feed.blocks.pop_front();
  if (block.empty()) return true;
  channel->setStreamBlock(reinterpret_cast<const uint8_t*>(block.data()), static_cast<uint32_t>(block.size() * 2));
  // Counted in frames, which equals the number of values because the streams in these tests are
  // mono.
  channel->blockLeft = static_cast<int32_t>(block.size());
  // Binding follows the copy, because setting a block may move the channel's buffer and the
  // decoder must read the new place.
  channel->decoder->bindSource(&channel->source, false);
  std::fill(block.begin(), block.end(), 0x7777);  // the caller's bytes change at once
  return true;
}

class StreamTest : public MixerTest {
 protected:
  void SetUp() override {
    // The base setup runs first: it saves the original hooks, so the one added here is undone with
    // the others.
    MixerTest::SetUp();
    gFeed = &feed_;
    soundChannelHooks().streamEnded = [](Timeline*) { return gFeed->ended; };
  }
  void TearDown() override {
    // The mixer is destroyed while the feed is still reachable, since stream channels may live
    // until then.
    MixerTest::TearDown();
    gFeed = nullptr;
  }
  // Builds the channel but does not start it, so a test can change it first. The caller owns the
  // returned reference.
  SoundChannel* startStream(uint32_t samplesPerFrame, uint32_t format = k44Mono16) {
    stream_.format = format;
    stream_.sampleCount = samplesPerFrame;
    auto* channel = new SoundChannel();
    channel->setStreamSound(&stream_);
    channel->fillCallback = feedStream;
    channel->streamTimeline = reinterpret_cast<Timeline*>(&feed_);
    channel->soundObject = asReference(&object_);
    ++object_.refs;
    return channel;
  }
  StreamFeed feed_;
  SoundDescriptor stream_;
  FakeSoundObject object_;
};

TEST_F(StreamTest, ZeroSamplesPerFrameIsNotStarted) {
  SoundChannel* channel = startStream(0);
  // The frame position divides by the samples per frame, so a stream with zero is refused, and
  // asking for its position answers 0 instead of dividing.
  EXPECT_FALSE(mixer_->startChannel(channel));
  EXPECT_EQ(channel->streamFramePosition(), 0);
  // Here the last reference goes, and the channel gives its sound object back although it was
  // never started.
  channel->release();
  EXPECT_EQ(object_.refs, 0);
}

TEST_F(StreamTest, BlocksFadeInFillGapsWithSilenceAndEndWithACompletion) {
  const int32_t spf = 1000;
  feed_.blocks.push_back(std::vector<int16_t>(spf, 10000));
  feed_.blocks.push_back({});  // a frame without a block: silence of one frame
  feed_.blocks.push_back(std::vector<int16_t>(spf, 20000));
  SoundChannel* channel = startStream(spf);
  ASSERT_TRUE(mixer_->startChannel(channel));
  // Frames 0 to 999 carry 10000, 1000 to 1999 are silent, 2000 to 2999 carry 20000, and the feed
  // is finished after that.
  std::vector<int16_t> got = play(4096);
  ASSERT_GE(got.size(), 4096u * 2);
  // The first mix fades in over 2048 samples.
  EXPECT_EQ(got[0], 0);
  // A quarter of the way through the fade: 10000 * 512 / 2048 = 2500. Frame 2100 lies in the
  // second mix and is at full level.
  EXPECT_EQ(got[512 * 2], 2500);
  EXPECT_EQ(got[2 * 999], 10000 * 999 / 2048);
  EXPECT_EQ(got[2 * 1500], 0);
  EXPECT_EQ(got[2 * 2100], 20000);  // copied bytes, not the caller's changed ones
  EXPECT_EQ(got[2 * 3100], 0);
  // Two real blocks moved the sound object on by a frame each.
  EXPECT_EQ(object_.position, 2 * spf);
  // The stream ends by itself once the feed reports its end. The test's own reference keeps the
  // channel readable here.
  EXPECT_TRUE(channel->stopped.load());
  ClipReference* drained[SoundCompletionList::kSlots];
  EXPECT_EQ(completions_.drain(mixer_.get(), drained), 1);
  if (drained[0]) --asObject(drained[0])->refs;
  channel->release();
}

TEST_F(StreamTest, FramePositionCountsPlayedBuffersAndTimeSinceTheLast) {
  for (int i = 0; i < 20; ++i) feed_.blocks.push_back(std::vector<int16_t>(1024, 1));
  SoundChannel* channel = startStream(1024);
  ASSERT_TRUE(mixer_->startChannel(channel));
  EXPECT_EQ(channel->streamFramePosition(), 0);
  output_->pump();              // four buffers of 2048 frames mixed
  ASSERT_TRUE(output_->playNext());
  output_->pump(true);          // the first is done: 2048 frames played
  EXPECT_EQ(channel->played, 2048);
  // Half a frame is added before dividing, so the position rounds to the nearest: (2048 + 512) /
  // 1024 is 2.
  EXPECT_EQ(channel->streamFramePosition(), 2);
  clock_.advance(30);  // 30 ms later: 1320 more samples heard
  // A millisecond counts as 44 samples, so 30 give 1320 and the sum of 3880 over 1024 is 3. With
  // the cap, 63 * 44 = 2772 gives 5332, hence 5.
  EXPECT_EQ(channel->streamFramePosition(), (2048 + 1320 + 512) / 1024);
  clock_.advance(100);  // capped at 63 ms
  EXPECT_EQ(channel->streamFramePosition(), (2048 + 63 * 44 + 512) / 1024);
  channel->release();
}

// The time since the last finished buffer counts 44100 Hz samples, brought to the
// stream's own rate like the played frames it is added to.
struct FramePositionCase {
  uint32_t format;
  int32_t samplesPerFrame;
};

class StreamFramePositionTest : public StreamTest, public ::testing::WithParamInterface<FramePositionCase> {};

TEST_P(StreamFramePositionTest, TimeSinceTheLastBufferIsInTheStreamsRate) {
  const FramePositionCase& c = GetParam();
  const int32_t shift = soundRateShift(c.format);
  // Played frames are in the stream's own rate: at shift 3 a buffer of 2048 output frames uses up
  // 256 stream frames.
  const int32_t framesPerBuffer = 2048 >> shift;
  for (int i = 0; i < 40; ++i) feed_.blocks.push_back(std::vector<int16_t>(c.samplesPerFrame, 1));
  SoundChannel* channel = startStream(static_cast<uint32_t>(c.samplesPerFrame), c.format);
  ASSERT_TRUE(mixer_->startChannel(channel));
  output_->pump();
  ASSERT_TRUE(output_->playNext());
  output_->pump(true);
  EXPECT_EQ(channel->played, framesPerBuffer);
  const int32_t half = c.samplesPerFrame / 2;
  EXPECT_EQ(channel->streamFramePosition(), (framesPerBuffer + half) / c.samplesPerFrame);
  clock_.advance(30);
  // The elapsed samples are shifted before they are added. At shift 3 and 100 samples per frame,
  // 1320 becomes 165, and (256 + 165 + 50) / 100 is 4; without the shift it would be 16.
  EXPECT_EQ(channel->streamFramePosition(), (framesPerBuffer + ((30 * 44) >> shift) + half) / c.samplesPerFrame);
  clock_.advance(100);
  EXPECT_EQ(channel->streamFramePosition(), (framesPerBuffer + ((63 * 44) >> shift) + half) / c.samplesPerFrame);
  // A starved stream counts only what has played.
  mixer_->lock();
  // The field is shared with the mixing code, so it is written under the mixer's lock. The
  // position then falls back to the played frames and ignores the 130 ms that have passed.
  channel->starved = 1;
  mixer_->unlock();
  EXPECT_EQ(channel->streamFramePosition(), (framesPerBuffer + half) / c.samplesPerFrame);
  channel->release();
}

// The device reports a buffer done once it has taken it; what it still holds of the finished
// buffers at that notice is not heard yet.
TEST_P(StreamFramePositionTest, FramesTheDeviceStillHoldsAreNotHeardYet) {
  const FramePositionCase& c = GetParam();
  const int32_t shift = soundRateShift(c.format);
  const int32_t framesPerBuffer = 2048 >> shift;
  const int32_t half = c.samplesPerFrame / 2;
  for (int i = 0; i < 40; ++i) feed_.blocks.push_back(std::vector<int16_t>(c.samplesPerFrame, 1));
  SoundChannel* channel = startStream(static_cast<uint32_t>(c.samplesPerFrame), c.format);
  ASSERT_TRUE(mixer_->startChannel(channel));
  output_->pump();
  struct Step {
    uint32_t held;  // output frames (44100 Hz) the device holds at the notice
    int32_t ms;     // clock moved on after the notice
  } steps[] = {{4096, 0}, {1024, 0}, {1024, 10}, {2048, 0}, {0, 0}};
  int32_t played = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << step.held << " held, " << step.ms << " ms");
    // Set before the pump, because the amount held is taken at the moment the done notice arrives.
    output_->setHeldFrames(step.held);
    ASSERT_TRUE(output_->playNext());
    output_->pump(true);
    played += framesPerBuffer;
    ASSERT_EQ(channel->played, played);
    clock_.advance(static_cast<uint32_t>(step.ms));
    // The held frames are cast to a signed type first, so the difference can go below zero instead
    // of turning into a huge unsigned value.
    int64_t heard = played - (static_cast<int32_t>(step.held) >> shift) + ((step.ms * 44) >> shift);
    if (heard < 0) heard = 0;
    EXPECT_EQ(channel->streamFramePosition(), (heard + half) / c.samplesPerFrame);
  }
  channel->release();
}

// One case per rate code. The last uses 100 samples per frame, which does not divide the 256
// stream frames of a buffer, so rounding matters there.
INSTANTIATE_TEST_SUITE_P(Rates, StreamFramePositionTest,
                         ::testing::Values(FramePositionCase{0x0E, 1024}, FramePositionCase{0x0A, 512},
                                           FramePositionCase{0x06, 256}, FramePositionCase{0x02, 100}),
                         [](const ::testing::TestParamInfo<FramePositionCase>& info) {
                           return "SamplesPerFrame" + std::to_string(info.param.samplesPerFrame);
                         });

TEST_F(StreamTest, PlayedCountWrapsInsteadOfOverflowing) {
  for (int i = 0; i < 8; ++i) feed_.blocks.push_back(std::vector<int16_t>(2048, 1));
  SoundChannel* channel = startStream(2048);
  ASSERT_TRUE(mixer_->startChannel(channel));
  output_->pump();
  mixer_->lock();
  // 47 below the maximum, so the next buffer of 2048 frames passes it. Wrapping gives INT32_MIN +
  // 2000, the value written below as 2048 - 48.
  channel->played = INT32_MAX - 47;
  mixer_->unlock();
  ASSERT_TRUE(output_->playNext());
  output_->pump(true);
  EXPECT_EQ(channel->played, INT32_MIN + 2048 - 48);
  channel->release();
}

TEST_F(StreamTest, PumpNeverEntersItself) {
  for (int i = 0; i < 8; ++i) feed_.blocks.push_back(std::vector<int16_t>(2048, 1));
  // Every fill calls the mixer's timer again from inside the mix. A stream frame is exactly one
  // buffer long here, so the number of fills shows whether a nested call mixed anything.
  feed_.reenter = mixer_.get();
  SoundChannel* channel = startStream(2048);
  ASSERT_TRUE(mixer_->startChannel(channel));
  output_->pump();
  // One fill per buffer: the nested pumps did nothing.
  EXPECT_EQ(feed_.calls, 4);
  EXPECT_EQ(output_->queuedCount(), 4u);
  channel->release();
}

TEST_F(StreamTest, SoundsStartedAndStoppedFromInsideTheFillAreSafe) {
  for (int i = 0; i < 12; ++i) feed_.blocks.push_back(std::vector<int16_t>(1024, 100));
  auto event = makePcm16(k44Mono16, std::vector<int16_t>(100000, 1000));
  feed_.startFromFill = event.get();
  SoundChannel* channel = startStream(1024);
  ASSERT_TRUE(mixer_->startChannel(channel));
  // A buffer takes two fills of 1024, so about eight event channels are started and replaced along
  // the way; without reuse of stopped places they would fill the mixer's eight.
  std::vector<int16_t> got = play(2048 * 4);
  // Each fill replaces the event sound; past the fade-in both are heard.
  EXPECT_EQ(got[2048 * 2 + 10], 1100);
  EXPECT_TRUE(mixer_->isPlaying(&event->descriptor));
  // Later fills must not start further event channels while the live ones are counted: the stream
  // and the newest event sound.
  feed_.startFromFill = nullptr;
  mixer_->purgeStoppedChannels();  // outside a mix: the replaced channels go now
  EXPECT_EQ(mixer_->liveChannelCount(), 2);
  if (feed_.startedFromFill) feed_.startedFromFill->release();
  channel->release();
}

// A decoder with nothing to give, as MP3 is while its data is short.
class EmptyDecoder final : public SoundDecoder {
 public:
  int32_t decode(void*, int32_t) override {
    ++calls;
    // Zero frames means no progress. A fill that kept asking would not end, so the mixer has to
    // stop at this answer, and the call count shows that it did.
    return 0;
  }
  int calls = 0;

 protected:
  void setup(const SoundDescriptor*, bool) override {}
};

bool starvedFeed(SoundChannel* channel) {
  // Data short: a block was found but the stream is not whole yet.
  channel->blockLeft = 500;
  // False without an ended stream: the channel stays alive and starved.
  return false;
}

TEST_F(StreamTest, StarvedDecoderWithNothingEndsTheFillInSilence) {
  SoundChannel* channel = startStream(1000);
  channel->fillCallback = starvedFeed;
  auto* decoder = new EmptyDecoder();
  // Set before the start, so the channel is started with this decoder in place.
  channel->decoder = decoder;
  ASSERT_TRUE(mixer_->startChannel(channel));
  std::vector<int16_t> got = play(2048);
  for (std::size_t i = 0; i < 2048 * 2; ++i) ASSERT_EQ(got[i], 0);
  EXPECT_EQ(decoder->calls, 4);  // once per buffer, then the fill ends
  EXPECT_EQ(channel->starved, 1);
  // Nothing was decoded, so the whole block is still waiting for the next attempt.
  EXPECT_EQ(channel->blockLeft, 500);
  output_->pump();
  EXPECT_EQ(channel->played, 0);  // starved frames do not count as played
  channel->release();
}

// Mixing on one thread while another starts and stops channels.
TEST(MixerStressTest, MixesWhileAnotherThreadStartsAndStops) {
  SoundMixer mixer;
  auto* output = new NullWaveOutput();
  mixer.device()->setOutput(output);
  mixer.init(nullptr);
  // Three formats, so the mix on the pump thread has to convert rate, width and channel count
  // while channels come and go.
  std::vector<std::unique_ptr<PcmSound>> sounds;
  sounds.push_back(makePcm16(k44Mono16, std::vector<int16_t>(30000, 100)));
  sounds.push_back(makePcm8(k11Mono8, std::vector<uint8_t>(3000, 140)));
  sounds.push_back(makePcm16(0x07, std::vector<int16_t>(10000, -100)));
  std::atomic<bool> done{false};
  std::thread pump([&] {
    while (!done.load()) {
      output->pump(true);
      output->playAll();
      // Only this thread touches the played record while it runs. Clearing it above one mebibyte
      // keeps memory use bounded.
      if (output->played().size() > (1u << 20)) output->played().clear();
      std::this_thread::yield();
    }
  });
  // A stream that never ends, whose frame position this thread keeps asking. Its
  // fill starts and stops event sounds now and then from inside the mix, as the
  // read-ahead does when it meets sound triggers.
  static const std::vector<int16_t> block(512, 300);
  // These are static because the fill lambda captures nothing.
  static const SoundDescriptor* triggered = nullptr;
  static std::atomic<int> fills{0};
  triggered = &sounds[1]->descriptor;
  fills.store(0);
  SoundDescriptor streamFormat{k44Mono16, 512, nullptr, 0, 0};
  auto* stream = new SoundChannel();
  stream->setStreamSound(&streamFormat);
  stream->fillCallback = [](SoundChannel* channel) {
    channel->setStreamBlock(reinterpret_cast<const uint8_t*>(block.data()), 1024);
    channel->blockLeft = 512;
    channel->decoder->bindSource(&channel->source, false);
    const int fill = fills.fetch_add(1);
    SoundMixer* owner = channel->mixer.load();
    // Multiples of 3 start an event sound and the remaining multiples of 7 stop it. Fill 21 is
    // both and starts one.
    if (fill % 3 == 0) {
      auto* started = new SoundChannel();
      started->setEventSound(triggered, nullptr);
      owner->startChannel(started);
      // The test's reference goes whether or not the start was accepted; at the channel limit the
      // refused channel is simply dropped.
      started->release();
    } else if (fill % 7 == 0) {
      owner->stopSound(triggered);
    }
    return true;
  };
  ASSERT_TRUE(mixer.startChannel(stream));
  int32_t lastFrame = 0;
  // The fixed seed repeats the sequence of actions, but how the two threads interleave still
  // differs between runs.
  std::mt19937 random(7);
  std::vector<SoundChannel*> held;
  for (int i = 0; i < 3000; ++i) {
    const int action = static_cast<int>(random() % 6);
    const PcmSound& sound = *sounds[random() % sounds.size()];
    if (action < 3) {
      auto* channel = new SoundChannel();
      channel->setEventSound(&sound.descriptor, nullptr);
      channel->loops = static_cast<int32_t>(random() % 3);
      channel->playFlags = static_cast<uint8_t>(random() % 4 == 0 ? 0x1 : 0);
      if (mixer.startChannel(channel)) {
        // References are kept on purpose: a held channel may already have ended and been purged by
        // the mixer when it is stopped below.
        held.push_back(channel);
      } else {
        channel->release();
      }
    } else if (action == 3 && !held.empty()) {
      SoundChannel* channel = held.back();
      held.pop_back();
      // The reference popped from the list keeps the object valid for this call, whatever the
      // mixer has done with the channel meanwhile.
      channel->stop();
      channel->release();
    } else if (action == 4) {
      mixer.stopSound(&sound.descriptor);
    } else {
      (void)mixer.isPlaying(&sound.descriptor);
      mixer.onTimer();  // the rasteriser's pump on this thread
      lastFrame = stream->streamFramePosition();
      EXPECT_GE(lastFrame, 0);
    }
    // Limits how many channels the test keeps alive. Releasing them does not stop them, so those
    // still playing go on under the mixer's reference.
    if (held.size() > 16) {
      for (SoundChannel* channel : held) channel->release();
      held.clear();
    }
  }
  // A busy machine may have run the pump thread little so far: it gets a generous while.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fills.load() <= 10 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  done.store(true);
  // The pump thread uses the output and the mixer, so it has to be finished before either is shut
  // down.
  pump.join();
  EXPECT_GT(fills.load(), 10);
  for (SoundChannel* channel : held) channel->release();
  // The stream was still running; after this the mixer holds the remaining reference and lets go
  // of it at shutdown.
  stream->release();
  mixer.shutdown();
  EXPECT_EQ(mixer.liveChannelCount(), 0);
}

// An output whose last done notice is still on its way when it closes, as a pump
// thread's can be: the notice waits for the mixer's lock while the mixer shuts down.
class LateNoticeOutput final : public NullWaveOutput {
 public:
  ~LateNoticeOutput() override {
    // Deleting the output blocks until the notice has been delivered, so the client and the buffer
    // have to stay valid until this destructor returns.
    if (late_.joinable()) late_.join();
  }
  bool open(const WaveFormat& format, WaveOutputClient* client) override {
    client_ = client;
    return NullWaveOutput::open(format, client);
  }
  bool write(WaveBuffer* buffer) override {
    last_ = buffer;
    return NullWaveOutput::write(buffer);
  }
  void close() override {
    NullWaveOutput::close();
    // Without a written buffer there is nothing to report, and a thread that already exists means
    // the one late notice has been sent.
    if (client_ && last_ && !late_.joinable()) {
      // The pointers are copied into the lambda, so the thread does not read the output's members.
      late_ = std::thread([client = client_, buffer = last_] {
        client->onWaveBufferDone(buffer);
        ++delivered;
      });
    }
  }
  // Static, because it is read after the shutdown has deleted the output.
  static inline std::atomic<int> delivered{0};

 private:
  WaveOutputClient* client_ = nullptr;
  WaveBuffer* last_ = nullptr;
  std::thread late_;
};

// Run under ThreadSanitizer: freeing the buffers must not race with a late notice.
TEST(MixerStressTest, ShutdownWithADoneNoticeStillComing) {
  auto sound = makePcm16(k44Mono16, std::vector<int16_t>(100000, 5));
  LateNoticeOutput::delivered.store(0);
  for (int round = 0; round < 20; ++round) {
    SoundMixer mixer;
    auto* output = new LateNoticeOutput();
    mixer.device()->setOutput(output);
    mixer.init(nullptr);
    auto* channel = new SoundChannel();
    ASSERT_TRUE(channel->setEventSound(&sound->descriptor, nullptr));
    ASSERT_TRUE(mixer.startChannel(channel));
    channel->release();
    // The pump writes the buffers. Without it no last buffer would be remembered and closing would
    // send no notice.
    output->pump();
    // The notice needs the mixer's lock, so the output must be released without that lock held, or
    // the join would wait for ever, and before the buffers are freed.
    mixer.shutdown();  // closing sends the late notice; releasing the output waits for it
    EXPECT_EQ(mixer.device()->output(), nullptr);
    // One more notice per round shows that the shutdown waited for it and did not leave it
    // running.
    EXPECT_EQ(LateNoticeOutput::delivered.load(), round + 1);
  }
}

NullWaveOutput* gFactoryOutput = nullptr;

// The rasteriser's service hook takes the tick as it stands.
static_assert(std::is_same_v<decltype(&soundMixerRasterTick), RasterMixerTick>);

// How the context makes the mixer, and the rasteriser's tick reaching it.
TEST(MixerContextTest, ContextMakesTheMixerAndTheRasterTickPumpsIt) {
  CoreContextHooks saved = coreContextHooks();
  coreContextHooks().createMixer = createSoundMixer;
  coreContextHooks().destroyMixer = destroySoundMixer;
  // The device gets its output from this factory, and the global keeps a borrowed pointer to the
  // newest one.
  setWaveOutputFactory([]() -> WaveOutput* { return gFactoryOutput = new NullWaveOutput(); });
  {
    // The inner scope ends the contexts before the hooks are restored, so a mixer is destroyed by
    // the same hooks that made it.
    CoreContext context;
    context.settingsFolder = "";
    // Adding the player is what brings the mixer into being; removing it further down destroys the
    // mixer again.
    context.addPlayer();
    ASSERT_NE(context.mixer, nullptr);
    ASSERT_NE(gFactoryOutput, nullptr);
    EXPECT_EQ(context.mixer->device()->core(), &context);
    EXPECT_EQ(context.mixer->outputFormat(), k44Stereo16);
    auto sound = makePcm16(k44Mono16, std::vector<int16_t>(100000, 9));
    auto* channel = new SoundChannel();
    channel->setEventSound(&sound->descriptor, nullptr);
    ASSERT_TRUE(context.mixer->startChannel(channel));
    channel->release();
    // The tick does the work of a pump: the four buffers are filled without the output's timer
    // having run.
    soundMixerRasterTick(&context);
    EXPECT_EQ(gFactoryOutput->queuedCount(), 4u);
    CoreContext other;
    soundMixerRasterTick(&other);  // not the mixer's context: nothing
    soundMixerRasterTick(nullptr);
    EXPECT_EQ(gFactoryOutput->queuedCount(), 4u);
    // The output goes with the mixer, so gFactoryOutput must not be followed after this call.
    context.removePlayer();
    EXPECT_EQ(context.mixer, nullptr);
  }
  setWaveOutputFactory(nullptr);
  gFactoryOutput = nullptr;
  coreContextHooks() = saved;
}

}  // namespace
