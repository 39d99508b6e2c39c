#pragma once
#include <cstddef>
#include <cstdint>

// The sound format byte: bit 0 stereo, bit 1 16-bit, bits 2-3 rate code,
// bits 4-7 compression. Also the mixer's output format.
namespace SoundFormatBits {
constexpr uint32_t kStereo = 0x01;
constexpr uint32_t k16Bit = 0x02;
constexpr uint32_t kRateMask = 0x0C;
constexpr int kRateShift = 2;
constexpr uint32_t kCompressionMask = 0xF0;
}  // namespace SoundFormatBits

enum class SoundCompression : uint32_t {
  Uncompressed = 0x00,
  ADPCM = 0x10,
  MP3 = 0x20,
  UncompressedLittleEndian = 0x30,
  NellymoserVariant = 0x50,
  Nellymoser = 0x60,
};

// Rate code 0..3 is 5512, 11025, 22050, 44100 Hz.
int32_t soundRateForCode(uint32_t rateCode);
inline uint32_t soundRateCode(uint32_t format) {
  return (format & SoundFormatBits::kRateMask) >> SoundFormatBits::kRateShift;
}
inline int32_t soundFrameBytes(uint32_t format) {
  return ((format & SoundFormatBits::k16Bit) ? 2 : 1) * ((format & SoundFormatBits::kStereo) ? 2 : 1);
}

struct SoundDescriptor {
  uint32_t format = 0;       // SoundFormatBits
  uint32_t sampleCount = 0;  // sample frames; for a stream, samples per frame
  const uint8_t* data = nullptr;
  uint32_t dataLength = 0;
  int32_t mp3Seek = 0;  // latency samples to drop at the start

  void setData(const uint8_t* d) { data = d; }
};

// Sample positions from files (u32) or scripts (seconds x 44100) brought into
// 0..0x7fffffff; NaN and infinities are refused.
int32_t clampSoundPosition(uint32_t position);
bool clampSoundPosition(double position, int32_t* out);

class SoundDecoder {
 public:
  virtual ~SoundDecoder() = default;
  void bindSource(const SoundDescriptor* descriptor, bool restart);
  // Writes count sample frames to destination, or skips them when it is null.
  virtual int32_t decode(void* destination, int32_t count) = 0;
  const SoundDescriptor* source() const { return source_; }

 protected:
  virtual void setup(const SoundDescriptor* descriptor, bool restart) = 0;
  const uint8_t* data_ = nullptr;
  const SoundDescriptor* source_ = nullptr;
};

class PCMSoundDecoder final : public SoundDecoder {
 public:
  int32_t decode(void* destination, int32_t count) override;

 protected:
  void setup(const SoundDescriptor* descriptor, bool restart) override;

 private:
  int64_t position_ = 0;  // sample frames
  int32_t frameBytes_ = 1;
};

class ADPCMSoundDecoder final : public SoundDecoder {
 public:
  int32_t decode(void* destination, int32_t count) override;

  static constexpr int32_t kBlockFrames = 4096;

 protected:
  void setup(const SoundDescriptor* descriptor, bool restart) override;

 private:
  bool refill();
  bool readBits(int n, uint32_t* value);
  void skipBits(int64_t n);
  bool hasData() const { return input_ < end_ || bits_ > 0; }
  // Decodes up to count frames into out (16-bit, interleaved); answers frames made.
  int32_t decodeFrames(int16_t* out, int32_t count);

  bool stereo_ = false;
  int32_t codeBits_ = 0;
  int32_t predictor_[2] = {0, 0};
  int32_t stepIndex_[2] = {0, 0};
  int64_t counter_ = 0;
  uint32_t bitBuffer_ = 0;
  int32_t bits_ = 0;
  const uint8_t* input_ = nullptr;
  const uint8_t* end_ = nullptr;
};

// The Nellymoser speech codec as the wrapper needs it: 64 bytes in, 256 samples out.
class SpeechCodec {
 public:
  virtual ~SpeechCodec() = default;
  virtual bool decodeBlock(const uint8_t* input64, int16_t* output256) = 0;
};
// The libavcodec-backed codec, or null when it cannot be made.
SpeechCodec* createSpeechCodec();

class NellymoserSoundDecoder final : public SoundDecoder {
 public:
  NellymoserSoundDecoder();
  explicit NellymoserSoundDecoder(SpeechCodec* codec);  // takes ownership
  ~NellymoserSoundDecoder() override;
  int32_t decode(void* destination, int32_t count) override;

  static constexpr int32_t kBlockBytes = 64;
  static constexpr int32_t kBlockSamples = 256;

 protected:
  void setup(const SoundDescriptor* descriptor, bool restart) override;

 private:
  SpeechCodec* codec_ = nullptr;
  bool codecPending_ = false;  // made on the first block decoded
  int16_t buffer_[kBlockSamples] = {};
  int32_t used_ = kBlockSamples;
  uint64_t inputOffset_ = 0;
};

// The MPEG audio frame decoder the MP3 wrapper drives.
class Mp3FrameDecoder {
 public:
  enum Status { Decoded = 0, NeedInput = 1, Finished = 2, Partial = 4, Error = 3 };
  virtual ~Mp3FrameDecoder() = default;
  virtual void reset() = 0;
  virtual std::size_t takeInput(const uint8_t* data, std::size_t length) = 0;
  virtual Status decode(uint8_t* output, std::size_t capacity, std::size_t* produced) = 0;
};
// The libmpg123-backed decoder, or null when it cannot be made.
Mp3FrameDecoder* createMp3FrameDecoder();

class MP3SoundDecoder final : public SoundDecoder {
 public:
  MP3SoundDecoder();
  explicit MP3SoundDecoder(Mp3FrameDecoder* frameDecoder);  // takes ownership
  ~MP3SoundDecoder() override;
  int32_t decode(void* destination, int32_t count) override;
  // Two hooks kept for the device side; they do nothing here.
  virtual void attachStream(void*, void*) {}
  virtual int32_t streamStatus(void*, void*) { return 0; }

  static constexpr std::size_t kOutputBytes = 8192;

 protected:
  void setup(const SoundDescriptor* descriptor, bool restart) override;

 private:
  int32_t decodeInto(uint8_t* destination, int64_t frames);
  void passFramesByHeader(int64_t* framesToSkip);
  void releaseFrameDecoder();

  const SoundDescriptor* descriptor_ = nullptr;
  Mp3FrameDecoder* frameDecoder_ = nullptr;
  uint32_t inputPosition_ = 0;
  std::size_t held_ = 0;
  int64_t toSkip_ = 0;
  uint8_t output_[kOutputBytes];
};

// Null for refused compressions (0x40 and 0x70 up).
SoundDecoder* createSoundDecoder(uint32_t compressionNibble);
bool isSoundFormatSupported(uint32_t format);

// One decoder of each kind, made at once.
class SoundDecoderSet {
 public:
  bool create();
  SoundDecoder* decoderFor(uint32_t compressionNibble) const;
  bool contains(const SoundDecoder* decoder) const;
  void deleteAll();
  ~SoundDecoderSet() { deleteAll(); }

 private:
  SoundDecoder* pcm_ = nullptr;
  SoundDecoder* adpcm_ = nullptr;
  SoundDecoder* mp3_ = nullptr;
  SoundDecoder* speech_ = nullptr;
};
