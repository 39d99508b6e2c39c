/*
 * Turns ADPCM sound bytes into 16-bit samples, or moves past them without output. bindSource runs
 * setup, which clears the state; the first decode call then reads the code size once, and later
 * calls continue from the same bit position. Output goes through decodeFrames, which pulls codes
 * from a small bit buffer and updates one predictor and step index per channel. Skips jump over
 * whole blocks by bit arithmetic, because each block of 4096 frames opens with a header that
 * restores that state.
 */
#include "core/movie/sound_decoder.h"

#include <cstring>

namespace {

// Step sizes by step index 0..88. Each index change must be clamped to that range before the next
// lookup.
constexpr int32_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Index changes by magnitude bits, one table per code size 2..5.
constexpr int32_t kIndex2[2] = {-1, 2};
constexpr int32_t kIndex3[4] = {-1, -1, 2, 4};
constexpr int32_t kIndex4[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
constexpr int32_t kIndex5[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 4, 6, 8, 10, 13, 16};
constexpr const int32_t* kIndexTables[4] = {kIndex2, kIndex3, kIndex4, kIndex5};

constexpr int32_t kHeaderBits = 16 + 6;

}  // namespace

void ADPCMSoundDecoder::setup(const SoundDescriptor* descriptor, bool) {
  stereo_ = descriptor && (descriptor->format & SoundFormatBits::kStereo);
  predictor_[0] = predictor_[1] = 0;
  stepIndex_[0] = stepIndex_[1] = 0;
  codeBits_ = 0;
  counter_ = 0;
  bitBuffer_ = 0;
  bits_ = 0;
  input_ = data_;
  end_ = data_ && descriptor ? data_ + descriptor->dataLength : data_;
}

bool ADPCMSoundDecoder::refill() {
  while (bits_ <= 24 && input_ < end_) {
    // Each pass needs 8 free bits, hence the limit of 24. Bits already used are shifted out at the
    // top, and bits_ counts the valid ones at the bottom.
    bitBuffer_ = (bitBuffer_ << 8) | *input_++;
    bits_ += 8;
  }
  return bits_ > 0;
}

bool ADPCMSoundDecoder::readBits(int n, uint32_t* value) {
  refill();
  if (bits_ < n) {
    // Cut-off data: the stream ends here.
    bits_ = 0;
    // Leftover bits too few for a code are dropped too, so hasData turns false and the decoding
    // loops end.
    input_ = end_;
    return false;
  }
  *value = (bitBuffer_ >> (bits_ - n)) & ((n == 32) ? 0xffffffffu : ((1u << n) - 1));
  bits_ -= n;
  return true;
}

void ADPCMSoundDecoder::skipBits(int64_t n) {
  uint32_t ignored;
  if (n > 32) {
    // Drop what the buffer holds, step over whole bytes, take the rest bitwise.
    n -= bits_;
    bits_ = 0;
    int64_t bytes = n / 8;
    int64_t left = end_ - input_;
    if (bytes >= left) {
      input_ = end_;
      return;
    }
    input_ += bytes;
    n -= bytes * 8;
  }
  while (n > 0) {
    int step = n > 16 ? 16 : static_cast<int>(n);
    if (!readBits(step, &ignored)) return;
    n -= step;
  }
}

int32_t ADPCMSoundDecoder::decodeFrames(int16_t* out, int32_t count) {
  const int channels = stereo_ ? 2 : 1;
  // codeBits_ must already be 2..5; decode sets it before coming here.
  const int32_t* indexTable = kIndexTables[codeBits_ - 2];
  const uint32_t signBit = 1u << (codeBits_ - 1);
  int32_t done = 0;
  while (done < count && hasData()) {
    if (counter_ % kBlockFrames == 0) {
      for (int ch = 0; ch < channels; ++ch) {
        uint32_t sample, index;
        // The header carries a full sample, which is itself the block's first frame, so only 4095
        // codes follow it.
        if (!readBits(16, &sample) || !readBits(6, &index)) return done;
        predictor_[ch] = static_cast<int16_t>(sample);
        stepIndex_[ch] = static_cast<int32_t>(index) > 88 ? 88 : static_cast<int32_t>(index);
        out[done * channels + ch] = static_cast<int16_t>(predictor_[ch]);
      }
    } else {
      for (int ch = 0; ch < channels; ++ch) {
        uint32_t code;
        // A stereo frame cut between its channels is not counted, so decode's zero fill also
        // covers the left sample already written.
        if (!readBits(codeBits_, &code)) return done;
        int32_t step = kStepTable[stepIndex_[ch]];
        int32_t sum = 0;
        for (uint32_t bit = signBit >> 1; bit; bit >>= 1) {
          if (code & bit) sum += step;
          step >>= 1;
        }
        // The step left after the loop is added even for a zero code. With 4-bit codes, index 0
        // (step 7) and code 5, the sum is 7 + 1, the rest is 0, the predictor rises by 8 and the
        // index moves to 4.
        int32_t delta = sum + step;
        int32_t p = (code & signBit) ? predictor_[ch] - delta : predictor_[ch] + delta;
        predictor_[ch] = p > 32767 ? 32767 : p < -32768 ? -32768 : p;
        int32_t idx = stepIndex_[ch] + indexTable[code & (signBit - 1)];
        stepIndex_[ch] = idx < 0 ? 0 : idx > 88 ? 88 : idx;
        out[done * channels + ch] = static_cast<int16_t>(predictor_[ch]);
      }
    }
    ++counter_;
    ++done;
  }
  return done;
}

int32_t ADPCMSoundDecoder::decode(void* destination, int32_t count) {
  if (count <= 0) return 0;
  const int channels = stereo_ ? 2 : 1;
  if (codeBits_ == 0) {
    uint32_t size = 0;
    if (!readBits(2, &size)) size = 2;  // empty data: decodes to silence below
    codeBits_ = static_cast<int32_t>(size) + 2;
  }
  if (destination) {
    auto* out = static_cast<int16_t*>(destination);
    int32_t made = decodeFrames(out, count);
    // Data ran out: the rest is silence.
    std::memset(out + static_cast<int64_t>(made) * channels, 0,
                static_cast<std::size_t>(count - made) * channels * sizeof(int16_t));
    return count;
  }

  int64_t n = count;
  int64_t k = counter_ % kBlockFrames;
  // Only a skip that passes the block's end may drop codes unread, since the next header replaces
  // predictor and index. At counter 4000 a skip of 10000 drops 96 frames, then 2 blocks, and
  // decodes the last 1712.
  if (k > 0 && n > kBlockFrames - k) {
    skipBits((kBlockFrames - k) * codeBits_ * channels);
    counter_ += kBlockFrames - k;
    n -= kBlockFrames - k;
  }
  int64_t blocks = n / kBlockFrames;
  if (blocks > 0) {
    skipBits(blocks * (kHeaderBits + (kBlockFrames - 1) * static_cast<int64_t>(codeBits_)) * channels);
    counter_ += blocks * kBlockFrames;
    n -= blocks * kBlockFrames;
  }
  int16_t scratch[1024];
  const int32_t chunk = stereo_ ? 512 : 1024;
  // The rest ends inside a block, so it is decoded into scratch to leave predictor and index right
  // for the next call.
  while (n > 0 && hasData()) {
    int32_t want = n > chunk ? chunk : static_cast<int32_t>(n);
    int32_t made = decodeFrames(scratch, want);
    if (made < want) break;
    n -= want;
  }
  return count;
}
