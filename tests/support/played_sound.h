#pragma once
// What a test output played, read back as samples.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/movie/sound_decoder.h"

namespace testmovie {

// The first (left) 16-bit sample of every frame of output in the given format.
inline std::vector<std::int16_t> leftSamples(const std::vector<std::uint8_t>& bytes, std::uint32_t format) {
  std::vector<std::int16_t> left;
  const std::size_t frameBytes = static_cast<std::size_t>(soundFrameBytes(format));
  for (std::size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
    std::int16_t v;
    std::memcpy(&v, &bytes[at], 2);
    left.push_back(v);
  }
  return left;
}

}  // namespace testmovie
