#pragma once
// Sets TZ for one test and puts back what it was.
#include <cstdlib>
#include <optional>
#include <string>

class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    if (zone) setenv("TZ", zone, 1);
    else unsetenv("TZ");
  }
  ~ScopedTz() {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Milliseconds of a UTC calendar time (month 1..12), by the proleptic Gregorian calendar.
inline double utcMs(long long year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
  long long y = year - (month <= 2);
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yoe = y - era * 400;
  long long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  long long days = era * 146097 + doe - 719468;
  return ((days * 24 + hour) * 60 + minute) * 60000.0 + second * 1000.0 + ms;
}
