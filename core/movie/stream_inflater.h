#pragma once
#include <cstdint>

#include <zlib.h>

// Inflates a compressed movie body as its blocks arrive.
class StreamInflater {
 public:
  StreamInflater();
  ~StreamInflater();
  StreamInflater(const StreamInflater&) = delete;
  StreamInflater& operator=(const StreamInflater&) = delete;

  // One inflate call over the spans; produced is the output made, consumed the input used (so that
  // a caller whose output room ran out can go on with the rest). The end of the zlib stream or an
  // error finishes the inflater; later calls produce nothing. Always answers true.
  bool inflateSome(const std::uint8_t* input, std::int32_t inputLength, std::uint8_t* output,
                   std::int32_t outputRoom, std::int32_t* produced, std::int32_t* consumed = nullptr);

  bool finished() const { return finished_; }
  // The zlib stream ended cleanly (as opposed to an error).
  bool reachedEnd() const { return reachedEnd_; }

 private:
  bool finished_ = false;
  bool reachedEnd_ = false;
  bool ready_ = false;
  z_stream stream_{};
};
