#pragma once
// Reading what sox measures in a recorded sound file.
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The standard output of a command (popen, so the caller quotes its paths).
inline std::string runCommand(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[512];
    while (std::size_t n = std::fread(chunk, 1, sizeof(chunk), pipe)) text.append(chunk, n);
    pclose(pipe);
  }
  return text;
}

// One value of `sox ... -n stat` output by its label, NaN when missing.
inline double statValue(const std::string& stat, const char* label) {
  std::size_t at = stat.find(label);
  if (at == std::string::npos) return NAN;
  at = stat.find(':', at);
  return at == std::string::npos ? NAN : std::atof(stat.c_str() + at + 1);
}

// The 16-bit samples of a raw recording.
inline std::vector<std::int16_t> readSamples(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> samples(raw.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  return samples;
}

// The samples without their zeros. An output that ran dry on a busy machine played silence between
// the buffers it was given; what is left is what the buffers carried (a signal's own zero samples go
// too, so compare it with the expected signal made the same way).
inline std::vector<std::int16_t> withoutZeros(const std::vector<std::int16_t>& samples) {
  std::vector<std::int16_t> kept;
  for (std::int16_t s : samples)
    if (s != 0) kept.push_back(s);
  return kept;
}

inline void writeSamples(const std::string& path, const std::vector<std::int16_t>& samples) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
}

// sox's statistics of a raw mono 44100 Hz recording.
inline std::string soxMonoStat(const std::string& path) {
  return runCommand("sox -t raw -r 44100 -e signed -b 16 -c 1 '" + path + "' -n stat 2>&1");
}
