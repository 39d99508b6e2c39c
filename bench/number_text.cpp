/*
 * Times the conversion of doubles to text and of text back to doubles, with snprintf and strtod
 * run on the same inputs for comparison. The benchmark argument, 0 to 2, selects a mix in
 * makeValues and also indexes kKindNames for the label, so both must keep the same order. Inputs
 * are built before the timed loop. The parsing benchmarks read text that writeNumberText made from
 * those same values.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/foundation/memory.h"
#include "core/foundation/number.h"

namespace {

// Three mixes: short decimals as movies hold them, full-precision values over the everyday
// range, and raw bit patterns over every exponent.
std::vector<double> makeValues(int kind) {
  // The seed depends on the kind alone, so all benchmarks of one kind see identical values.
  std::mt19937_64 rng(42 + kind);
  std::vector<double> values;
  for (int i = 0; i < 4096; ++i) {
    double x;
    if (kind == 0) {
      // Gives -1000 to 1000 in steps of 0.001: a remainder of 1234567 becomes 234567, then
      // 234.567.
      x = static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) / 1000.0;
    } else if (kind == 1) {
      x = std::pow(10.0, std::uniform_real_distribution<double>(-8, 16)(rng));
    } else {
      // Random bits can form an infinity or a NaN; those are drawn again.
      do {
        uint64_t bits = rng();
        std::memcpy(&x, &bits, sizeof x);
      } while (!std::isfinite(x));
    }
    values.push_back(x);
  }
  return values;
}

const char* kKindNames[] = {"short", "everyday", "anyExponent"};

void numberToTextBuffer(benchmark::State& state) {
  auto values = makeValues(static_cast<int>(state.range(0)));
  char buffer[kNumberTextCapacity];
  size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index because makeValues returns 4096 entries, a power of two; change
    // both together.
    benchmark::DoNotOptimize(writeNumberText(values[i++ & 4095], buffer));
    benchmark::ClobberMemory();
  }
  state.SetLabel(kKindNames[state.range(0)]);
  state.SetItemsProcessed(state.iterations());
}

void numberToTextAllocated(benchmark::State& state) {
  auto values = makeValues(static_cast<int>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    char* text = numberToText(values[i++ & 4095]);
    benchmark::DoNotOptimize(text);
    // Releasing the text inside the loop makes allocation and release part of the measured time.
    freeMemory(text);
  }
  state.SetLabel(kKindNames[state.range(0)]);
  state.SetItemsProcessed(state.iterations());
}

void snprintf15g(benchmark::State& state) {
  auto values = makeValues(static_cast<int>(state.range(0)));
  char buffer[40];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, "%.15g", values[i++ & 4095]));
    benchmark::ClobberMemory();
  }
  state.SetLabel(kKindNames[state.range(0)]);
  state.SetItemsProcessed(state.iterations());
}

std::vector<std::string> makeTexts(int kind) {
  std::vector<std::string> texts;
  for (double x : makeValues(kind)) {
    char buffer[kNumberTextCapacity];
    writeNumberText(x, buffer);
    // Copies the characters up to the terminator, so the buffer can be reused for the next value.
    texts.push_back(buffer);
  }
  return texts;
}

void parseNumberTexts(benchmark::State& state) {
  auto texts = makeTexts(static_cast<int>(state.range(0)));
  size_t i = 0;
  double out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(parseNumber(texts[i++ & 4095].c_str(), &out, true));
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(kKindNames[state.range(0)]);
  state.SetItemsProcessed(state.iterations());
}

void strtodTexts(benchmark::State& state) {
  auto texts = makeTexts(static_cast<int>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(std::strtod(texts[i++ & 4095].c_str(), nullptr));
  state.SetLabel(kKindNames[state.range(0)]);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(numberToTextBuffer)->DenseRange(0, 2);
BENCHMARK(numberToTextAllocated)->DenseRange(0, 2);
BENCHMARK(snprintf15g)->DenseRange(0, 2);
BENCHMARK(parseNumberTexts)->DenseRange(0, 2);
BENCHMARK(strtodTexts)->DenseRange(0, 2);
BENCHMARK_MAIN();
