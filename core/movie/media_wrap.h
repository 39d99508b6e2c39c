#pragma once
// Turns a loaded media file into a small movie stream, so the rest of the player only plays movies.
#include <cstdint>

class MovieWriter;

// Wrapped images are shown at most this many pixels wide and high (the rest is clipped).
inline constexpr std::int32_t kMaxWrappedImageSide = 2880;
// Version bytes of the header templates: one for requesting movies below version 7, one for the rest.
inline constexpr std::uint8_t kWrappedVersionBefore7 = 6;
inline constexpr std::uint8_t kWrappedVersionFrom7 = 7;
inline constexpr std::int32_t kWrappedImageBitmapId = 1;
inline constexpr std::int32_t kWrappedImageShapeId = 2;

// The 8-byte header template (signature, version, length placeholder) chosen by the requester's
// version, and the length written once the stream is complete.
void writeWrappedHeader(MovieWriter* writer, std::int32_t requesterVersion);
void finishWrappedStream(MovieWriter* writer);

// Writes a one-frame movie showing the JPEG file: the frame and a shape the size of the image (at
// most kMaxWrappedImageSide pixels each way), filled with the image as a clipped bitmap. Answers
// false, writing nothing, when the file's header cannot be read or the image is progressive.
// Movie::wrapMediaAsMovie hands the written bytes to Movie::parseStream.
bool wrapJpegAsMovie(const std::uint8_t* data, std::int32_t length, std::int32_t requesterVersion,
                     MovieWriter* writer);
