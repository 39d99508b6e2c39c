// Feeds arbitrary bytes to every sound decoder with a mix of decodes and skips.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/movie/sound_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const uint32_t format = data[0];
  const uint8_t ops = data[1];
  const int32_t seek = data[2] * 64;
  std::vector<uint8_t> body(data + 3, data + size);  // exact-size copy so overreads show
  std::unique_ptr<SoundDecoder> decoder(createSoundDecoder(format & 0xF0));
  if (!decoder) return 0;
  SoundDescriptor d;
  d.format = format;
  d.sampleCount = 100000;
  d.data = body.empty() ? nullptr : body.data();
  d.dataLength = static_cast<uint32_t>(body.size());
  d.mp3Seek = (format & 0xF0) == 0x20 ? seek : 0;
  decoder->bindSource(&d, true);
  // ADPCM and speech always write 16-bit frames; leave room for stereo 16-bit.
  std::vector<int16_t> out(2 * 5000);
  for (int i = 0; i < 8; ++i) {
    int32_t count = 1 + ((ops * (i + 7)) % 4999);
    if ((ops >> i) & 1) {
      decoder->decode(nullptr, count * 3);
    } else {
      decoder->decode(out.data(), count);
    }
  }
  decoder->bindSource(&d, false);
  decoder->decode(out.data(), 100);
  return 0;
}
