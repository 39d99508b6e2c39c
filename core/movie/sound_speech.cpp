extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <cmath>
#include <cstring>
#include <new>

#include "core/movie/sound_decoder.h"

namespace {

class AvSpeechCodec final : public SpeechCodec {
 public:
  bool open() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_NELLYMOSER);
    if (!codec) return false;
    context_ = avcodec_alloc_context3(codec);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!context_ || !packet_ || !frame_) return false;
    context_->sample_rate = 44100;  // the codec's output does not depend on it
    av_channel_layout_default(&context_->ch_layout, 1);
    return avcodec_open2(context_, codec, nullptr) == 0;
  }

  ~AvSpeechCodec() override {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
  }

  bool decodeBlock(const uint8_t* input64, int16_t* output256) override {
    std::memset(output256, 0, NellymoserSoundDecoder::kBlockSamples * sizeof(int16_t));
    uint8_t block[NellymoserSoundDecoder::kBlockBytes + AV_INPUT_BUFFER_PADDING_SIZE] = {};
    std::memcpy(block, input64, NellymoserSoundDecoder::kBlockBytes);
    packet_->data = block;
    packet_->size = NellymoserSoundDecoder::kBlockBytes;
    if (avcodec_send_packet(context_, packet_) < 0) return false;
    bool ok = false;
    while (avcodec_receive_frame(context_, frame_) == 0) {
      int n = frame_->nb_samples < NellymoserSoundDecoder::kBlockSamples ? frame_->nb_samples
                                                                         : NellymoserSoundDecoder::kBlockSamples;
      if (frame_->format == AV_SAMPLE_FMT_FLT || frame_->format == AV_SAMPLE_FMT_FLTP) {
        const float* in = reinterpret_cast<const float*>(frame_->data[0]);
        for (int i = 0; i < n; ++i) output256[i] = speechSampleToPcm(in[i]);
        ok = true;
      } else if (frame_->format == AV_SAMPLE_FMT_S16 || frame_->format == AV_SAMPLE_FMT_S16P) {
        std::memcpy(output256, frame_->data[0], static_cast<std::size_t>(n) * sizeof(int16_t));
        ok = true;
      }
      av_frame_unref(frame_);
    }
    packet_->data = nullptr;
    packet_->size = 0;
    return ok;
  }

  static int16_t speechSampleToPcm(float f) {
    float scaled = f * 32768.0f;
    if (!(scaled > -32768.0f)) return -32768;  // NaN too
    if (scaled >= 32767.0f) return 32767;
    return static_cast<int16_t>(std::lrintf(scaled));
  }

 private:
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
};

}  // namespace

SpeechCodec* createSpeechCodec() {
  auto* codec = new (std::nothrow) AvSpeechCodec();
  if (codec && !codec->open()) {
    delete codec;
    codec = nullptr;
  }
  return codec;
}

NellymoserSoundDecoder::NellymoserSoundDecoder() : codec_(createSpeechCodec()) {}
NellymoserSoundDecoder::NellymoserSoundDecoder(SpeechCodec* codec) : codec_(codec) {}
NellymoserSoundDecoder::~NellymoserSoundDecoder() { delete codec_; }

void NellymoserSoundDecoder::setup(const SoundDescriptor*, bool) {
  inputOffset_ = 0;
  used_ = kBlockSamples;
}

int32_t NellymoserSoundDecoder::decode(void* destination, int32_t count) {
  if (count <= 0) return 0;
  auto* out = static_cast<int16_t*>(destination);
  const uint32_t length = (source_ && data_) ? source_->dataLength : 0;
  int32_t remaining = count;
  while (remaining > 0) {
    if (used_ >= kBlockSamples) {
      if (destination || remaining <= kBlockSamples) {
        std::memset(buffer_, 0, sizeof(buffer_));
        // A block cut short by the end of the data decodes as silence.
        if (codec_ && length >= kBlockBytes && inputOffset_ <= length - kBlockBytes) {
          codec_->decodeBlock(data_ + inputOffset_, buffer_);
        }
      }
      inputOffset_ += kBlockBytes;
      used_ = 0;
    }
    int32_t available = kBlockSamples - used_;
    int32_t take = available < remaining ? available : remaining;
    if (out) {
      std::memcpy(out, buffer_ + used_, static_cast<std::size_t>(take) * sizeof(int16_t));
      out += take;
    }
    used_ += take;
    remaining -= take;
  }
  return count;
}
