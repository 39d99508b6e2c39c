#pragma once
// Pieces of readable, stable names for parameterised tests: letters, digits and '_' only.
#include <cctype>
#include <string>

namespace testnames {

// 12 as "12", -7 as "Minus7".
inline std::string number(long long value) {
  return value < 0 ? "Minus" + std::to_string(-value) : std::to_string(value);
}

// "halve stereo 16" as "HalveStereo16".
inline std::string words(const char* text) {
  std::string name;
  bool upper = true;
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!std::isalnum(c)) {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
    upper = false;
  }
  return name;
}

}  // namespace testnames
