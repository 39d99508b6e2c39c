#pragma once
// Reading what sox measures in a recorded sound file.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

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
