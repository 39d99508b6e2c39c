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
inline constexpr std::int32_t kWrappedSoundId = 1;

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

// Where the MP3 frames of a file start: the first FF byte whose frame header is accepted and
// that is followed by another accepted header at the next frame, or by the end of the data.
// -1 when there is none.
std::int32_t findFirstMp3Frame(const std::uint8_t* data, std::int32_t length);

// Writes a one-frame movie defining the MP3 file, from its first frame on, as sound
// kWrappedSoundId (an event sound for a sound object). A file without a frame is taken whole.
bool wrapMp3AsMovie(const std::uint8_t* data, std::int32_t length, std::int32_t requesterVersion,
                    MovieWriter* writer);
