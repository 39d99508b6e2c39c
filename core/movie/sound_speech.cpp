extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version_major.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libavutil/version.h>
}

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <new>

#include "core/movie/sound_decoder.h"

namespace {

// libavcodec and the libavutil it needs, loaded when the first speech sound is
// decoded: mapping them (and their own dependencies) at start-up would cost
// every run, while few movies carry speech. The names are those of the major
// versions built against, so the structures match the headers.
struct AvLibrary {
  // bind casts untyped symbol addresses to these pointer types without checking, so each signature
  // must match the library's own declaration.
  const AVCodec* (*findDecoder)(enum AVCodecID);
  AVCodecContext* (*allocContext)(const AVCodec*);
  int (*open)(AVCodecContext*, const AVCodec*, AVDictionary**);
  void (*freeContext)(AVCodecContext**);
  int (*sendPacket)(AVCodecContext*, const AVPacket*);
  int (*receiveFrame)(AVCodecContext*, AVFrame*);
  AVPacket* (*allocPacket)();
  void (*freePacket)(AVPacket**);
  AVFrame* (*allocFrame)();
  void (*freeFrame)(AVFrame**);
  void (*unrefFrame)(AVFrame*);
  void (*defaultLayout)(AVChannelLayout*, int);
  bool loaded = false;
};

// Two steps are needed because # does not expand its argument: the outer macro first turns the
// version name into its number, so a major version of 59 gives "libavutil.so.59".
#define PLAYER_STRINGIFY_(x) #x
#define PLAYER_STRINGIFY(x) PLAYER_STRINGIFY_(x)

// Looks up one entry point and stores it with the type of the target pointer. A library that
// failed to load gives a null pointer and false, so the caller needs no separate check.
template <typename F>
bool bind(void* library, const char* name, F* out) {
  void* symbol = library ? dlsym(library, name) : nullptr;
  *out = reinterpret_cast<F>(symbol);
  return symbol != nullptr;
}

AvLibrary loadAvLibrary() {
  AvLibrary av{};
  // RTLD_NOW resolves symbols at load time, so an unresolved one fails here rather than during
  // decoding; RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
  void* util = dlopen("libavutil.so." PLAYER_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
  void* codec = dlopen("libavcodec.so." PLAYER_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
  // The single & does not short-circuit, so each bind runs and each pointer is set; one failure is
  // enough to make loaded false.
  av.loaded = bind(codec, "avcodec_find_decoder", &av.findDecoder) &
              bind(codec, "avcodec_alloc_context3", &av.allocContext) & bind(codec, "avcodec_open2", &av.open) &
              bind(codec, "avcodec_free_context", &av.freeContext) &
              bind(codec, "avcodec_send_packet", &av.sendPacket) &
              bind(codec, "avcodec_receive_frame", &av.receiveFrame) &
              bind(codec, "av_packet_alloc", &av.allocPacket) & bind(codec, "av_packet_free", &av.freePacket) &
              bind(util, "av_frame_alloc", &av.allocFrame) & bind(util, "av_frame_free", &av.freeFrame) &
              bind(util, "av_frame_unref", &av.unrefFrame) &
              bind(util, "av_channel_layout_default", &av.defaultLayout);
  // The libraries stay loaded for the life of the process.
  return av;
}

// Null when the libraries or one of their entry points cannot be had.
const AvLibrary* avLibrary() {
  // The static is initialised once, even with several threads calling. A failed load is kept as
  // well and not tried again.
  static const AvLibrary av = loadAvLibrary();
  return av.loaded ? &av : nullptr;
}

// Decodes one speech block per call with libavcodec. open must have succeeded before decodeBlock
// is used; the context, packet and frame are then reused for each block.
class AvSpeechCodec final : public SpeechCodec {
 public:
  explicit AvSpeechCodec(const AvLibrary* av) : av_(av) {}

  bool open() {
    const AVCodec* codec = av_->findDecoder(AV_CODEC_ID_NELLYMOSER);
    if (!codec) return false;
    context_ = av_->allocContext(codec);
    packet_ = av_->allocPacket();
    frame_ = av_->allocFrame();
    // Whatever was allocated before a failure is left to the destructor, as the libav free
    // functions accept a pointer to null.
    if (!context_ || !packet_ || !frame_) return false;
    context_->sample_rate = 44100;  // the codec's output does not depend on it
    av_->defaultLayout(&context_->ch_layout, 1);
    return av_->open(context_, codec, nullptr) == 0;
  }

  ~AvSpeechCodec() override {
    av_->freeFrame(&frame_);
    av_->freePacket(&packet_);
    av_->freeContext(&context_);
  }

  bool decodeBlock(const uint8_t* input64, int16_t* output256) override {
    // Silence is written first, so a rejected packet or a frame shorter than a block leaves zeros
    // in the rest.
    std::memset(output256, 0, NellymoserSoundDecoder::kBlockSamples * sizeof(int16_t));
    // libavcodec may read past the end of a packet and requires zeroed padding there. The copy
    // supplies it, since the bytes after input64 belong to the next block or may not exist.
    uint8_t block[NellymoserSoundDecoder::kBlockBytes + AV_INPUT_BUFFER_PADDING_SIZE] = {};
    std::memcpy(block, input64, NellymoserSoundDecoder::kBlockBytes);
    packet_->data = block;
    packet_->size = NellymoserSoundDecoder::kBlockBytes;
    if (av_->sendPacket(context_, packet_) < 0) return false;
    bool ok = false;
    // Reads until no frame is left, so that the codec can accept the next packet.
    while (av_->receiveFrame(context_, frame_) == 0) {
      int n = frame_->nb_samples < NellymoserSoundDecoder::kBlockSamples ? frame_->nb_samples
                                                                         : NellymoserSoundDecoder::kBlockSamples;
      // With one channel the planar and interleaved layouts are the same, so data[0] serves both.
      if (frame_->format == AV_SAMPLE_FMT_FLT || frame_->format == AV_SAMPLE_FMT_FLTP) {
        const float* in = reinterpret_cast<const float*>(frame_->data[0]);
        for (int i = 0; i < n; ++i) output256[i] = speechSampleToPcm(in[i]);
        ok = true;
      } else if (frame_->format == AV_SAMPLE_FMT_S16 || frame_->format == AV_SAMPLE_FMT_S16P) {
        std::memcpy(output256, frame_->data[0], static_cast<std::size_t>(n) * sizeof(int16_t));
        ok = true;
      }
      av_->unrefFrame(frame_);
    }
    packet_->data = nullptr;
    packet_->size = 0;
    return ok;
  }

  // Maps -1.0..1.0 to 16 bits: 0.5 becomes 16384, while 1.0 scales to 32768 and is clamped to
  // 32767. The clamps come before the conversion because lrintf has no defined result for values
  // out of range.
  static int16_t speechSampleToPcm(float f) {
    float scaled = f * 32768.0f;
    if (!(scaled > -32768.0f)) return -32768;  // NaN too
    if (scaled >= 32767.0f) return 32767;
    return static_cast<int16_t>(std::lrintf(scaled));
  }

 private:
  const AvLibrary* av_;
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
};

}  // namespace

// Answers null if the libraries, the codec or memory cannot be had; decode then plays silence. The
// caller owns the result.
SpeechCodec* createSpeechCodec() {
  const AvLibrary* av = avLibrary();
  if (!av) return nullptr;
  auto* codec = new (std::nothrow) AvSpeechCodec(av);
  if (codec && !codec->open()) {
    delete codec;
    codec = nullptr;
  }
  return codec;
}

// The codec (and with it the libraries) comes with the first block decoded.
NellymoserSoundDecoder::NellymoserSoundDecoder() : codecPending_(true) {}
// Takes ownership of the codec; the destructor deletes it.
NellymoserSoundDecoder::NellymoserSoundDecoder(SpeechCodec* codec) : codec_(codec) {}
NellymoserSoundDecoder::~NellymoserSoundDecoder() { delete codec_; }

void NellymoserSoundDecoder::setup(const SoundDescriptor*, bool) {
  inputOffset_ = 0;
  // Marks the buffer as used up, so the next decode loads a block from the start of the data.
  used_ = kBlockSamples;
}

// Answers the full count even past the end of the data, where samples are silence. A null
// destination moves ahead without copying.
int32_t NellymoserSoundDecoder::decode(void* destination, int32_t count) {
  if (count <= 0) return 0;
  auto* out = static_cast<int16_t*>(destination);
  const uint32_t length = (source_ && data_) ? source_->dataLength : 0;
  int32_t remaining = count;
  while (remaining > 0) {
    if (used_ >= kBlockSamples) {
      // A skip decodes only the block it may end in. With 256-sample blocks and an empty buffer,
      // skipping 600 passes two blocks undecoded, decodes the third and uses 88 of its samples,
      // leaving 168 for the next call.
      if (destination || remaining <= kBlockSamples) {
        std::memset(buffer_, 0, sizeof(buffer_));
        // A block cut short by the end of the data decodes as silence.
        if (length >= kBlockBytes && inputOffset_ <= length - kBlockBytes) {
          if (codecPending_) {
            codec_ = createSpeechCodec();
            // Cleared even when creation failed, so the libraries are not asked for again at each
            // block.
            codecPending_ = false;
          }
          if (codec_) codec_->decodeBlock(data_ + inputOffset_, buffer_);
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
