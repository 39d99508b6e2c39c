#pragma once
// Encodes test pictures as baseline JPEG files with libjpeg.
#include <cstdint>
#include <vector>

// rgb: width x height pixels of three bytes, rows packed. Empty on failure.
std::vector<std::uint8_t> encodeJpegRgb(const std::vector<std::uint8_t>& rgb, int width, int height, int quality);
