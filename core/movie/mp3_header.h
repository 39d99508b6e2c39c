#pragma once
#include <cstddef>
#include <cstdint>

// What an accepted MPEG audio Layer III frame header tells.
struct Mp3FrameInfo {
  int32_t lengthBits;    // whole frame, header included
  int32_t samples;       // sample frames per channel in this frame
  int32_t version;       // 1 MPEG-2, 2 MPEG-2.5, 0 MPEG-1
  int32_t rateIndex;     // sampling-frequency index 0..2 within the version
  int32_t sampleRate;    // Hz
  int32_t channels;      // 1 or 2
  int32_t bitRate;       // kbit/s
  double durationMs;
};

constexpr int32_t kMp3VersionMpeg1 = 0;
constexpr int32_t kMp3VersionMpeg2 = 1;
constexpr int32_t kMp3VersionMpeg25 = 2;

// Accepts a Layer III frame header in the four bytes at data (avail must be at
// least 4). Free-format, reserved and bad bit-rate or rate fields are refused.
bool parseMp3FrameHeader(const uint8_t* data, std::size_t avail, Mp3FrameInfo* info);

// Rate code (0..3) of a wrapped MP3 sound for its first frame's version and index.
int32_t mp3RateCode(int32_t version, int32_t rateIndex);
