#pragma once
// xvfb-run's own choice of a free display (-a) races when several tests start servers at once:
// two can take the same number and one program then finds no display. Each test process starts
// the search at a number of its own, from its process id, which no running test shares.
#include <string>

#include <unistd.h>

namespace testxvfb {

inline std::string serverNumber() { return std::to_string(100 + static_cast<int>(getpid() % 20000) * 2); }

}  // namespace testxvfb
