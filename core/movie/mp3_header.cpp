#include "core/movie/mp3_header.h"

namespace {

// kbit/s by bit-rate index 1..14 for Layer III.
constexpr int32_t kBitRatesMpeg1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr int32_t kBitRatesMpeg2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

constexpr int32_t kRates[3][3] = {
    {44100, 48000, 32000},  // MPEG-1
    {22050, 24000, 16000},  // MPEG-2
    {11025, 12000, 8000},   // MPEG-2.5
};

}  // namespace

bool parseMp3FrameHeader(const uint8_t* data, std::size_t avail, Mp3FrameInfo* info) {
  if (!data || avail < 4) return false;
  if (data[0] != 0xFF || (data[1] & 0xE0) != 0xE0) return false;
  int versionBits = (data[1] >> 3) & 3;
  int layerBits = (data[1] >> 1) & 3;
  if (versionBits == 1 || layerBits != 1) return false;  // reserved version; Layer III only
  int bitRateIndex = data[2] >> 4;
  int rateIndex = (data[2] >> 2) & 3;
  int padding = (data[2] >> 1) & 1;
  if (bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3) return false;
  int channelMode = data[3] >> 6;

  int32_t version = versionBits == 3 ? kMp3VersionMpeg1 : versionBits == 2 ? kMp3VersionMpeg2 : kMp3VersionMpeg25;
  int32_t bitRate = version == kMp3VersionMpeg1 ? kBitRatesMpeg1[bitRateIndex] : kBitRatesMpeg2[bitRateIndex];
  int32_t rate = kRates[version][rateIndex];
  int32_t samples = version == kMp3VersionMpeg1 ? 1152 : 576;
  int32_t bytes = (samples / 8) * bitRate * 1000 / rate + padding;

  if (info) {
    info->lengthBits = bytes * 8;
    info->samples = samples;
    info->version = version;
    info->rateIndex = rateIndex;
    info->sampleRate = rate;
    info->channels = channelMode == 3 ? 1 : 2;
    info->bitRate = bitRate;
    info->durationMs = samples * 1000.0 / rate;
  }
  return true;
}

int32_t mp3RateCode(int32_t version, int32_t rateIndex) {
  if (version == kMp3VersionMpeg2) return rateIndex == 0 ? 2 : 3;
  if (version == kMp3VersionMpeg25) return rateIndex == 0 ? 1 : rateIndex == 1 ? 2 : 3;
  return 3;
}
