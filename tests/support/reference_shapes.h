#pragma once
// The three shapes the drawing tests draw by other means and compare with: a filled triangle,
// a curve and its chord with a linear gradient, and an open stroked path, defined by tags.
#include <cstdint>
#include <vector>

#include "tests/support/movie_builder.h"

namespace testmovie {

inline constexpr std::uint32_t kReferenceRed = 0xff2020e0;  // rgba, red in the lowest byte
inline constexpr std::uint32_t kReferenceBlue = 0xffc03010;
const std::vector<GradientStop>& referenceStops();
// The gradient square (-16384..16384) scaled onto 30 pixels around (60, 25) pixels.
MatrixSpec referenceGradientMatrix();

// A one-frame movie with the three shapes at depths 1, 2 and 3 of a 2000 x 2000 twip stage.
Bytes referenceShapesByTags(const HeaderSpec& header);

}  // namespace testmovie
