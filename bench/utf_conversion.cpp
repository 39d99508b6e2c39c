// UTF-8 <-> UTF-16 throughput of the movie-text converters against glibc iconv.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <random>
#include <string>
#include <vector>

#include "core/foundation/memory.h"
#include "core/foundation/text_encoding.h"

namespace {

// 64 KB of units of the plane: mostly ASCII (kind 0), mostly Latin and Greek (kind 1)
// or mostly CJK (kind 2). No surrogates, so both sides convert the same text.
std::u16string sampleUnits(int kind) {
  // The seed depends only on the kind, so both converters, and every run, get the same text.
  std::mt19937 rng(42 + kind);
  std::uniform_int_distribution<int> pick(0, 99);
  std::u16string units;
  while (units.size() < 32768) {
    int p = pick(rng);
    char16_t c;
    if (kind == 0) {
      // 0 to 94 give the ASCII units 0x20 to 0x7E. The other five in a hundred give 0x13F to
      // 0x143, which take two bytes in UTF-8.
      c = p < 95 ? static_cast<char16_t>(0x20 + p) : static_cast<char16_t>(0xE0 + p);
    } else if (kind == 1) {
      // 40 in a hundred are the letters a to z; the rest run from 0x3B8 to 0x3F3, two bytes each.
      c = p < 40 ? static_cast<char16_t>(0x61 + p % 26) : static_cast<char16_t>(0x0390 + p);
    } else {
      // 10 to 99 give 0x51CA to 0x7383, three bytes each in UTF-8 and well below the surrogates at
      // 0xD800.
      c = p < 10 ? u' ' : static_cast<char16_t>(0x4E00 + p * 97);
    }
    units.push_back(c);
  }
  return units;
}

std::string utf8Of(const std::u16string& units) {
  // The first call has no buffer and only answers the length needed; the second fills a string of
  // that size.
  std::string bytes(static_cast<std::size_t>(utf16ToUtf8(units.data(), static_cast<int>(units.size()), nullptr, 0)), '\0');
  utf16ToUtf8(units.data(), static_cast<int>(units.size()), bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

const char* kindName(int kind) { return kind == 0 ? "ascii" : kind == 1 ? "greek" : "cjk"; }

void BM_Utf8ToUtf16(benchmark::State& state) {
  std::string bytes = utf8Of(sampleUnits(static_cast<int>(state.range(0))));
  // One unit per byte is always enough: ASCII gives one unit for one byte, and even a four-byte
  // sequence gives only two.
  std::vector<char16_t> out(bytes.size());
  int n = static_cast<int>(bytes.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(utf8ToUtf16(bytes.data(), n, out.data(), n));
    // Makes the compiler assume that the output is read, so the stores into it are not dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
  state.SetLabel(kindName(static_cast<int>(state.range(0))));
}

void BM_IconvUtf8ToUtf16(benchmark::State& state) {
  std::string bytes = utf8Of(sampleUnits(static_cast<int>(state.range(0))));
  std::vector<char16_t> out(bytes.size());
  // Naming the byte order keeps iconv from writing a byte order mark, which plain "UTF-16" would
  // add to the output.
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  for (auto _ : state) {
    // iconv moves both pointers and counts both sizes down, so all four are set again in each
    // pass. Otherwise the second pass would find no input left.
    char* in = bytes.data();
    std::size_t inLeft = bytes.size();
    char* o = reinterpret_cast<char*>(out.data());
    std::size_t outLeft = out.size() * sizeof(char16_t);
    benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &o, &outLeft));
    benchmark::ClobberMemory();
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
  state.SetLabel(kindName(static_cast<int>(state.range(0))));
}

void BM_Utf16ToUtf8(benchmark::State& state) {
  std::u16string units = sampleUnits(static_cast<int>(state.range(0)));
  // Three bytes per unit is the most UTF-8 needs: a surrogate pair takes four bytes, but for two
  // units.
  std::vector<char> out(units.size() * 3);
  int n = static_cast<int>(units.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(utf16ToUtf8(units.data(), n, out.data(), static_cast<int>(out.size())));
    benchmark::ClobberMemory();
  }
  // Throughput counts input bytes in both directions, here two for each UTF-16 unit.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * 2);
  state.SetLabel(kindName(static_cast<int>(state.range(0))));
}

void BM_IconvUtf16ToUtf8(benchmark::State& state) {
  std::u16string units = sampleUnits(static_cast<int>(state.range(0)));
  std::vector<char> out(units.size() * 3);
  iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  for (auto _ : state) {
    char* in = reinterpret_cast<char*>(units.data());
    std::size_t inLeft = units.size() * sizeof(char16_t);
    char* o = out.data();
    std::size_t outLeft = out.size();
    benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &o, &outLeft));
    benchmark::ClobberMemory();
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(units.size()) * 2);
  state.SetLabel(kindName(static_cast<int>(state.range(0))));
}

// The allocating text forms, as strings and names use them.
void BM_TextToUtf16(benchmark::State& state) {
  std::string bytes = utf8Of(sampleUnits(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    // Only a pointer is passed, so the text ends at its first zero. The samples hold no unit below
    // 0x20, so that is the real end.
    char16_t* units = textToUtf16(bytes.c_str());
    benchmark::DoNotOptimize(units);
    // The converter allocates its result and the caller frees it, so the time includes an
    // allocation and a release, unlike the benchmarks that reuse one buffer.
    freeMemory(units);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
  state.SetLabel(kindName(static_cast<int>(state.range(0))));
}

void BM_Utf16ToUtf8Text(benchmark::State& state) {
  std::u16string units = sampleUnits(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    char* text = utf16ToUtf8Text(units.c_str(), false);
    benchmark::DoNotOptimize(text);
    freeMemory(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(units.size()) * 2);
  state.SetLabel(kindName(static_cast<int>(state.range(0))));
}

}  // namespace

// Each benchmark runs for the kinds 0, 1 and 2, which it reads back through state.range(0) and
// shows as a label.
BENCHMARK(BM_Utf8ToUtf16)->DenseRange(0, 2);
BENCHMARK(BM_IconvUtf8ToUtf16)->DenseRange(0, 2);
BENCHMARK(BM_Utf16ToUtf8)->DenseRange(0, 2);
BENCHMARK(BM_IconvUtf16ToUtf8)->DenseRange(0, 2);
BENCHMARK(BM_TextToUtf16)->DenseRange(0, 2);
BENCHMARK(BM_Utf16ToUtf8Text)->DenseRange(0, 2);

BENCHMARK_MAIN();
