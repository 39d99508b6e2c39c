/*
 * Checks that NellymoserSoundDecoder turns each 64-byte block into 256 samples, passes whole
 * blocks without decoding them and fills missing data with silence. A counting codec shows which
 * blocks were run and which sample each output came from. The other tests use the decoder's
 * default codec on pseudo-random blocks and compare it with libavcodec called directly.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <random>
#include <vector>

#include "core/movie/sound_decoder.h"

namespace {

// Counts codec runs and stamps each output with the block's first byte.
class CountingCodec final : public SpeechCodec {
 public:
  explicit CountingCodec(std::vector<int>* blocks) : blocks_(blocks) {}
  bool decodeBlock(const uint8_t* input64, int16_t* output256) override {
    blocks_->push_back(input64[0]);
    // Block number and sample index can be read back from a value: block 2, sample 88 is 2088.
    // Block numbers up to 32 fit in 16 bits.
    for (int i = 0; i < 256; ++i) output256[i] = static_cast<int16_t>(input64[0] * 1000 + i);
    return true;
  }

 private:
  std::vector<int>* blocks_;
};

std::vector<uint8_t> numberedBlocks(int count) {
  std::vector<uint8_t> data(static_cast<std::size_t>(count) * 64);
  // Only the first byte of each block is set, which is the byte the codec double records.
  for (int b = 0; b < count; ++b) data[static_cast<std::size_t>(b) * 64] = static_cast<uint8_t>(b);
  return data;
}

TEST(SpeechDecoder, SkippingWholeBlocksRunsNoCodec) {
  std::vector<int> blocks;
  NellymoserSoundDecoder dec(new CountingCodec(&blocks));
  std::vector<uint8_t> data = numberedBlocks(5);
  SoundDescriptor d;
  d.format = 0x62;
  d.data = data.data();
  d.dataLength = static_cast<uint32_t>(data.size());
  dec.bindSource(&d, true);
  // 600 is two blocks of 256 and 88 samples more, so blocks 0 and 1 need no decoding and block 2
  // does.
  EXPECT_EQ(dec.decode(nullptr, 600), 600);
  EXPECT_EQ(blocks, std::vector<int>{2});  // only the block the skip ends in
  std::vector<int16_t> out(300);
  dec.decode(out.data(), 300);
  EXPECT_EQ(out[0], 2000 + 88);  // its 89th sample
  EXPECT_EQ(out[167], 2000 + 255);
  EXPECT_EQ(out[168], 3000);
  // The 300 samples are the 168 left of block 2 and 132 of block 3; block 2 must come from what
  // was kept, not from a second run.
  EXPECT_EQ(blocks, (std::vector<int>{2, 3}));
}

TEST(SpeechDecoder, ShortDataGivesSilence) {
  std::vector<int> blocks;
  NellymoserSoundDecoder dec(new CountingCodec(&blocks));
  std::vector<uint8_t> data = numberedBlocks(2);
  data.resize(64 + 30);  // the second block is cut short
  SoundDescriptor d;
  d.format = 0x62;
  d.data = data.data();
  d.dataLength = static_cast<uint32_t>(data.size());
  dec.bindSource(&d, true);
  std::vector<int16_t> out(1024, 7);
  // The count returned here includes the silence, although one block of 256 was decoded.
  EXPECT_EQ(dec.decode(out.data(), 1024), 1024);
  // The 30-byte remainder must never reach the codec, which reads 64 bytes.
  EXPECT_EQ(blocks, std::vector<int>{0});
  EXPECT_EQ(out[255], 255);
  for (int i = 256; i < 1024; ++i) ASSERT_EQ(out[i], 0) << i;
}

// libavcodec called directly on consecutive blocks with a fresh decoder.
std::vector<int16_t> decodeBlocksDirectly(const uint8_t* blocks, int count) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_NELLYMOSER);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = 44100;
  av_channel_layout_default(&ctx->ch_layout, 1);
  EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<int16_t> out;
  for (int b = 0; b < count; ++b) {
    // libavcodec may read past the end of a packet, so the block is copied in front of zeroed
    // padding that the packet size leaves out.
    std::vector<uint8_t> padded(64 + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::copy(blocks + 64 * b, blocks + 64 * (b + 1), padded.begin());
    pkt->data = padded.data();
    pkt->size = 64;
    EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
    while (avcodec_receive_frame(ctx, frame) == 0) {
      EXPECT_EQ(frame->format, AV_SAMPLE_FMT_FLT);
      const float* f = reinterpret_cast<const float*>(frame->data[0]);
      for (int i = 0; i < frame->nb_samples; ++i) {
        double v = std::nearbyint(static_cast<double>(f[i]) * 32768.0);
        // Full scale 1.0 becomes 32768, one too many for 16 bits, so values are clipped before the
        // cast.
        out.push_back(static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v));
      }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

TEST(SpeechDecoder, SkipOfSixHundredMatchesTheCodecOnTheThirdBlock) {
  // A fixed seed gives the same bytes on every run.
  std::mt19937 rng(11);
  std::vector<uint8_t> data(64 * 4);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  SoundDescriptor d;
  d.format = 0x62;
  d.data = data.data();
  d.dataLength = static_cast<uint32_t>(data.size());
  NellymoserSoundDecoder dec;
  dec.bindSource(&d, true);
  dec.decode(nullptr, 600);
  std::vector<int16_t> out(168);
  dec.decode(out.data(), 168);
  // A fresh codec is the right comparison because the two skipped blocks never touched the
  // decoder's codec state.
  std::vector<int16_t> direct = decodeBlocksDirectly(data.data() + 128, 1);
  ASSERT_EQ(direct.size(), 256u);
  std::vector<int16_t> want(direct.begin() + 88, direct.end());
  EXPECT_EQ(out, want);
  // Two silent outputs would also match, so some sound is required.
  bool anySound = false;
  for (int16_t v : out) anySound |= v != 0;
  EXPECT_TRUE(anySound);
}

TEST(SpeechDecoder, ConsecutiveBlocksMatchTheCodecFedInOrder) {
  // Every 64 bytes give 256 samples, in pulls that cross block edges.
  std::mt19937 rng(5);
  std::vector<uint8_t> data(64 * 5);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  SoundDescriptor d;
  d.format = 0x52;
  d.data = data.data();
  d.dataLength = static_cast<uint32_t>(data.size());
  NellymoserSoundDecoder dec;
  dec.bindSource(&d, true);
  std::vector<int16_t> out(5 * 256);
  // Pulls of 300 start at 0, 300, 600, 900 and 1200; the last is trimmed to 80.
  for (int at = 0; at < 5 * 256; at += 300) dec.decode(out.data() + at, std::min(300, 5 * 256 - at));
  // The codec carries state from block to block, so both sides must decode all five in order.
  EXPECT_EQ(out, decodeBlocksDirectly(data.data(), 5));
}

}  // namespace
