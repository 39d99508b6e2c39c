/*
 * Checks the ADPCM sound decoder by comparing its samples exactly with known answers. Generated
 * codes are packed into a bit stream, decoded, and matched against a plain reference decoder or,
 * for one 4-bit block, against the sox tool. A stream opens with a 2-bit code size; then, at frame
 * 0 and every 4096 frames after it, each channel has a 16-bit sample and a 6-bit step index in
 * place of a code. Further tests cover clamping, skipping and cut-off data. Lengths are counted in
 * frames, so stereo buffers hold two interleaved values a frame.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/movie/sound_decoder.h"

namespace {

// MSB-first bit packer for building test streams.
struct BitWriter {
  std::vector<uint8_t> bytes;
  // Bits taken in the last byte. Starting at 8, as if full, makes the first put append a byte
  // before back() is used.
  int used = 8;
  // Writes the low n bits of value, highest first, and drops the rest. For example, put(2, 2) then
  // put(0x7fff, 16) gives the bytes 9F FF C0, the last padded with zeros.
  void put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 8) {
        bytes.push_back(0);
        used = 0;
      }
      if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> used);
      ++used;
    }
  }
};

struct AdpcmStream {
  std::vector<uint8_t> data;
  // Interleaved like the output: in stereo, block 1 has its two samples at positions 2 and 3.
  std::vector<int16_t> headerSamples;  // per block and channel
  std::vector<uint32_t> codes;         // in stream order
};

// Random codes with sane block headers; frames counts sample frames.
AdpcmStream makeStream(int codeBits, bool stereo, int frames, uint32_t seed, int headerSample = -1,
                       int headerIndex = -1) {
  // A fixed seed and plain modulo arithmetic, with no library distribution, give the same stream
  // on each platform.
  std::mt19937 rng(seed);
  BitWriter w;
  AdpcmStream s;
  w.put(static_cast<uint32_t>(codeBits - 2), 2);
  int channels = stereo ? 2 : 1;
  for (int f = 0; f < frames; ++f) {
    for (int ch = 0; ch < channels; ++ch) {
      // The header stands in for this frame's code and its sample is the frame's output, so a full
      // block is one header and 4095 codes per channel.
      if (f % 4096 == 0) {
        // -1 asks for a random sample from -10000 to 9999, so -1 itself cannot be requested as a
        // fixed value.
        int16_t sample = headerSample >= -32768 && headerSample != -1
                             ? static_cast<int16_t>(headerSample)
                             : static_cast<int16_t>(static_cast<int>(rng() % 20000) - 10000);
        uint32_t index = headerIndex >= 0 ? static_cast<uint32_t>(headerIndex) : rng() % 60;
        w.put(static_cast<uint16_t>(sample), 16);
        w.put(index, 6);
        s.headerSamples.push_back(sample);
      } else {
        uint32_t code = rng() & ((1u << codeBits) - 1);
        w.put(code, codeBits);
        s.codes.push_back(code);
      }
    }
  }
  s.data = std::move(w.bytes);
  return s;
}

std::vector<int16_t> decodeAll(const std::vector<uint8_t>& data, bool stereo, int frames) {
  SoundDescriptor d;
  // Comes to 0x1E for mono and 0x1F for stereo, the same values the later tests write directly.
  d.format = 0x10 | 0x02 | 0x0C | (stereo ? 1 : 0);
  d.sampleCount = static_cast<uint32_t>(frames);
  d.data = data.data();
  d.dataLength = static_cast<uint32_t>(data.size());
  ADPCMSoundDecoder dec;
  dec.bindSource(&d, true);
  std::vector<int16_t> out(static_cast<std::size_t>(frames) * (stereo ? 2 : 1));
  EXPECT_EQ(dec.decode(out.data(), frames), frames);
  return out;
}

// An independent decoder written from the published step and index tables.
std::vector<int16_t> referenceDecode(const std::vector<uint8_t>& data, bool stereo, int frames) {
  static const int steps[89] = {
      7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,
      28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,
      107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,
      408,   449,   494,   544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,
      1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,
      5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350,
      22385, 24623, 27086, 29794, 32767};
  // The row is codeBits - 2 and the column is the code without its sign bit, so the rows have 2,
  // 4, 8 and 16 entries.
  static const std::vector<std::vector<int>> indexTables = {
      {-1, 2}, {-1, -1, 2, 4}, {-1, -1, -1, -1, 2, 4, 6, 8},
      {-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 4, 6, 8, 10, 13, 16}};
  // One element per bit. Reading through at() throws if a stream is too short, so the reference
  // can't run past the end unnoticed.
  std::vector<int> bits;
  for (uint8_t b : data)
    for (int i = 7; i >= 0; --i) bits.push_back((b >> i) & 1);
  std::size_t pos = 0;
  auto read = [&](int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | bits.at(pos++);
    return v;
  };
  int codeBits = read(2) + 2;
  int channels = stereo ? 2 : 1;
  int pred[2] = {0, 0}, index[2] = {0, 0};
  std::vector<int16_t> out;
  for (int f = 0; f < frames; ++f) {
    for (int ch = 0; ch < channels; ++ch) {
      if (f % 4096 == 0) {
        pred[ch] = static_cast<int16_t>(read(16));
        index[ch] = read(6);
      } else {
        int code = read(codeBits);
        int magBits = codeBits - 1;
        int mag = code & ((1 << magBits) - 1);
        int step = steps[index[ch]];
        // Starts with the smallest fraction of the step, then adds a halved step for each set
        // magnitude bit. With 4-bit code 5 and step 16: 2 + 16 + 4 = 22. Each term is truncated by
        // itself, so one multiplication would give other results for small steps.
        int diff = step >> magBits;
        for (int k = 0; k < magBits; ++k)
          if (mag & (1 << (magBits - 1 - k))) diff += step >> k;
        pred[ch] += (code >> magBits) ? -diff : diff;
        if (pred[ch] > 32767) pred[ch] = 32767;
        if (pred[ch] < -32768) pred[ch] = -32768;
        // Moves the index only after the old step was used; the new one applies to this channel's
        // next code. The clamps keep it inside the 89 steps.
        index[ch] += indexTables[codeBits - 2][mag];
        if (index[ch] < 0) index[ch] = 0;
        if (index[ch] > 88) index[ch] = 88;
      }
      out.push_back(static_cast<int16_t>(pred[ch]));
    }
  }
  return out;
}

TEST(AdpcmDecoder, MatchesIndependentDecoderForEveryCodeSize) {
  for (int codeBits = 2; codeBits <= 5; ++codeBits) {
    for (bool stereo : {false, true}) {
      // Two full blocks and part of a third, so headers are also read in mid-stream, where they
      // need not start on a byte boundary.
      const int frames = 4096 * 2 + 777;
      AdpcmStream s = makeStream(codeBits, stereo, frames, 17u + codeBits);
      EXPECT_EQ(decodeAll(s.data, stereo, frames), referenceDecode(s.data, stereo, frames))
          << "code bits " << codeBits << " stereo " << stereo;
    }
  }
}

TEST(AdpcmDecoder, BlockHeadersStartEachBlock) {
  const int frames = 4096 + 10;
  AdpcmStream s = makeStream(4, false, frames, 5);
  std::vector<int16_t> out = decodeAll(s.data, false, frames);
  EXPECT_EQ(out[0], s.headerSamples[0]);
  EXPECT_EQ(out[4096], s.headerSamples[1]);  // the 4097th frame reads a new header
}

TEST(AdpcmDecoder, PredictorAndIndexClamp) {
  // All-positive maximal codes from the top of the range stay at 32767; then all
  // negative ones from the bottom stay at -32768, with the index pinned at 88.
  for (bool negative : {false, true}) {
    BitWriter w;
    w.put(2, 2);  // 4-bit codes
    w.put(negative ? 0x8000 : 0x7fff, 16);
    w.put(88, 6);
    // With the header, 200 codes make 201 frames. At index 88 each code moves the predictor by
    // 4095 + 32767 + 16383 + 8191 = 61436, far beyond 16 bits, so the sum must be clamped before
    // it is narrowed.
    for (int i = 0; i < 200; ++i) w.put(negative ? 0xF : 0x7, 4);
    std::vector<int16_t> out = decodeAll(w.bytes, false, 201);
    for (int i = 0; i < 201; ++i) ASSERT_EQ(out[i], negative ? -32768 : 32767) << i;
    EXPECT_EQ(out, referenceDecode(w.bytes, false, 201));
  }
  // Index never goes below 0: many zero codes after index 0 keep the smallest step.
  BitWriter w;
  w.put(2, 2);
  w.put(0, 16);
  w.put(0, 6);
  for (int i = 0; i < 50; ++i) w.put(0x0, 4);
  std::vector<int16_t> out = decodeAll(w.bytes, false, 51);
  // A zero code still adds step >> 3, which is 0 for step 7, so the output stays at 0.
  EXPECT_EQ(out[1], 7 >> 3);
  EXPECT_EQ(out, referenceDecode(w.bytes, false, 51));
}

TEST(AdpcmDecoder, SkippingEqualsDecodingAndDiscarding) {
  // Many of these lengths lie on or next to multiples of 4096, where a skip has to pick up a new
  // block header.
  const int skips[] = {1, 100, 1023, 1024, 4095, 4096, 4097, 5000, 8191, 8192, 10000, 12288};
  for (int codeBits = 2; codeBits <= 5; ++codeBits) {
    for (bool stereo : {false, true}) {
      const int total = 4096 * 4;
      AdpcmStream s = makeStream(codeBits, stereo, total, 99u * codeBits);
      std::vector<int16_t> all = decodeAll(s.data, stereo, total);
      const int ch = stereo ? 2 : 1;
      SoundDescriptor d;
      d.format = 0x1E | (stereo ? 1 : 0);
      d.data = s.data.data();
      d.dataLength = static_cast<uint32_t>(s.data.size());
      for (int first : {0, 7, 4000}) {
        for (int skip : skips) {
          if (first + skip + 50 > total) continue;
          // A new decoder for each case, because decoding moves its position and predictor state.
          ADPCMSoundDecoder dec;
          dec.bindSource(&d, true);
          std::vector<int16_t> head(static_cast<std::size_t>(first + 1) * ch);
          if (first) dec.decode(head.data(), first);
          // A null output skips frames, yet the predictor and index must end up as if the frames
          // had been decoded.
          dec.decode(nullptr, skip);
          std::vector<int16_t> got(50 * ch);
          dec.decode(got.data(), 50);
          // Frames become elements through ch: in stereo, first 7 and skip 4096 select elements
          // 8206 up to 8306.
          std::vector<int16_t> want(all.begin() + (first + skip) * ch, all.begin() + (first + skip + 50) * ch);
          ASSERT_EQ(got, want) << "bits " << codeBits << " stereo " << stereo << " first " << first
                               << " skip " << skip;
        }
      }
    }
  }
}

TEST(AdpcmDecoder, TruncatedDataGivesSilenceNotOverreads) {
  AdpcmStream s = makeStream(4, true, 3000, 3);
  for (std::size_t cut : {std::size_t(0), std::size_t(1), std::size_t(3), std::size_t(6), s.data.size() / 2}) {
    std::vector<uint8_t> part(s.data.begin(), s.data.begin() + static_cast<long>(cut));
    SoundDescriptor d;
    d.format = 0x1F;
    d.data = part.empty() ? nullptr : part.data();
    d.dataLength = static_cast<uint32_t>(part.size());
    ADPCMSoundDecoder dec;
    dec.bindSource(&d, true);
    // The non-zero filler proves that the decoder writes the silence itself.
    std::vector<int16_t> out(2 * 3000, 1234);
    EXPECT_EQ(dec.decode(out.data(), 3000), 3000);
    // Everything past what the data holds is silence.
    // Two bits of code size and a 44-bit stereo header, then 8 bits a frame.
    long bitsAfterHeader = static_cast<long>(cut) * 8 - 46;
    // The header alone yields one frame. A cut of 6 bytes leaves 2 bits after it, so one frame is
    // expected; a cut of 3 ends inside the header, so none is.
    long whole = bitsAfterHeader >= 0 ? 1 + bitsAfterHeader / 8 : 0;
    for (std::size_t i = static_cast<std::size_t>(whole) * 2; i < out.size(); ++i) {
      ASSERT_EQ(out[i], 0) << "cut " << cut << " at " << i;
    }
    if (whole > 0) {
      EXPECT_EQ(out[0], s.headerSamples[0]);
    }
    // Skipping far past the end must still report the full count.
    EXPECT_EQ(dec.decode(nullptr, 100000), 100000);
  }
}

// --- cross-check of 4-bit codes against sox's IMA ADPCM decoder -----------

void putLe16(std::string& s, uint32_t v) {
  // Writes the low byte first whatever the host's byte order, as WAV fields require.
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
void putLe32(std::string& s, uint32_t v) {
  putLe16(s, v & 0xffff);
  putLe16(s, v >> 16);
}

TEST(AdpcmDecoder, FourBitCodesMatchSoxImaDecoding) {
  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  const int frames = 4089;  // the header sample and 4088 codes: one IMA block of 2048 bytes
  // The fixed start sample and index 20 let the WAV block header below repeat the same decoder
  // state.
  AdpcmStream s = makeStream(4, false, frames, 2024, 1000, 20);
  std::vector<int16_t> ours = decodeAll(s.data, false, frames);

  std::string block;
  putLe16(block, static_cast<uint16_t>(s.headerSamples[0]));
  block.push_back(20);
  block.push_back(0);
  // Repacks the codes, since the movie stream runs from the highest bit down while IMA WAV puts
  // the earlier code in the low nibble. Codes 3 and 10 become 0xA3; 4 header bytes and 2044 code
  // bytes fill the block.
  for (std::size_t i = 0; i + 1 < s.codes.size() && i < 4088; i += 2) {
    block.push_back(static_cast<char>(s.codes[i] | (s.codes[i + 1] << 4)));  // low nibble first
  }
  ASSERT_EQ(block.size(), 2048u);

  std::string fmt;
  putLe16(fmt, 0x11);  // IMA ADPCM
  putLe16(fmt, 1);
  putLe32(fmt, 44100);
  // Average bytes a second: 2048 bytes carry 4089 samples, giving 22087 after truncation.
  putLe32(fmt, 44100 * 2048 / 4089);
  putLe16(fmt, 2048);
  putLe16(fmt, 4);
  putLe16(fmt, 2);
  putLe16(fmt, 4089);
  std::string wav = "RIFF";
  std::string body = "WAVEfmt ";
  putLe32(body, static_cast<uint32_t>(fmt.size()));
  body += fmt;
  body += "fact";
  putLe32(body, 4);
  putLe32(body, 4089);
  body += "data";
  putLe32(body, static_cast<uint32_t>(block.size()));
  body += block;
  // The RIFF size covers all that follows it, so the body has to be complete first.
  putLe32(wav, static_cast<uint32_t>(body.size()));
  wav += body;

  // mkdtemp replaces the X characters in place, so this must be a writable array.
  char dir[] = "/tmp/adpcm-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string in = std::string(dir) + "/in.wav", out = std::string(dir) + "/out.raw";
  // The temporary stream closes at the end of this statement, so the file is flushed before sox
  // reads it.
  std::ofstream(in, std::ios::binary).write(wav.data(), static_cast<std::streamsize>(wav.size()));
  std::string cmd = "sox -q " + in + " -t raw -e signed -b 16 -L " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream f(out, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::system(("rm -rf " + std::string(dir)).c_str());
  ASSERT_EQ(raw.size(), static_cast<std::size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    // Going through uint8_t stops a low byte of 0x80 or more from being sign-extended over the
    // high byte.
    int16_t v = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) | (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
    ASSERT_EQ(ours[i], v) << "sample " << i;
  }
}

}  // namespace
