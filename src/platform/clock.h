// The wall clock and its local broken-down time.
#pragma once

#include <cstdint>

namespace pelkaro {

struct LocalTime {
  int sec = 0;
  int min = 0;
  int hour = 0;
  int mday = 1;   // 1-31
  int mon = 0;    // 0-11
  int year = 0;   // years since 1900
  int wday = 0;   // 0 = Sunday
  int yday = 0;   // 0-365
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the epoch.
  virtual int64_t now() = 0;
  virtual LocalTime local_time(int64_t seconds) = 0;
};

}  // namespace pelkaro
