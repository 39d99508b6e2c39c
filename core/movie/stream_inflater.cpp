/*
 * Keeps one zlib inflate state across calls, so a compressed stream can arrive in pieces of any
 * size.
 */
#include "core/movie/stream_inflater.h"

StreamInflater::StreamInflater() {
  ready_ = inflateInit(&stream_) == Z_OK;
  // A failed initialisation counts as finished, so inflateSome never hands zlib an unusable state.
  if (!ready_) finished_ = true;
}

StreamInflater::~StreamInflater() {
  if (ready_) inflateEnd(&stream_);
}

bool StreamInflater::inflateSome(const std::uint8_t* input, std::int32_t inputLength, std::uint8_t* output,
                                 std::int32_t outputRoom, std::int32_t* produced, std::int32_t* consumed) {
  *produced = 0;
  if (consumed) *consumed = 0;
  if (finished_ || inputLength < 0 || outputRoom <= 0) return true;
  stream_.next_in = const_cast<Bytef*>(input);
  stream_.avail_in = static_cast<uInt>(inputLength);
  stream_.next_out = output;
  stream_.avail_out = static_cast<uInt>(outputRoom);
  // zlib's totals run over the whole stream; the difference around the call is this call's share.
  uLong before = stream_.total_out;
  uLong beforeIn = stream_.total_in;
  int result = inflate(&stream_, Z_NO_FLUSH);
  *produced = static_cast<std::int32_t>(stream_.total_out - before);
  if (consumed) *consumed = static_cast<std::int32_t>(stream_.total_in - beforeIn);
  // Z_BUF_ERROR only says no progress was possible with these spans; it is not the end.
  if (result != Z_OK && result != Z_BUF_ERROR) {
    finished_ = true;
    reachedEnd_ = result == Z_STREAM_END;
  }
  return true;
}
