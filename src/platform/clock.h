// The wall clock and its local broken-down time.
#pragma once

#include <cstdint>
#include <ctime>

namespace pelkaro {

struct LocalTime {
  int sec = 0;
  int min = 0;
  int hour = 0;
  int mday = 1;  // 1-31
  int mon = 0;   // 0-11
  int year = 0;  // years since 1900
  int wday = 0;  // 0 = Sunday
  int yday = 0;  // 0-365
};

// "Jan" ... "Dec" for a month 0-11 (January for anything out of range).
inline const char* month_abbreviation(int mon) {
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return kMonths[mon >= 0 && mon < 12 ? mon : 0];
}

// The broken-down time of the C library, as the program keeps it.
inline LocalTime local_time_of(const std::tm& tm) {
  LocalTime local;
  local.sec = tm.tm_sec;
  local.min = tm.tm_min;
  local.hour = tm.tm_hour;
  local.mday = tm.tm_mday;
  local.mon = tm.tm_mon;
  local.year = tm.tm_year;
  local.wday = tm.tm_wday;
  local.yday = tm.tm_yday;
  return local;
}

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the epoch.
  virtual int64_t now() = 0;
  virtual LocalTime local_time(int64_t seconds) = 0;
  // A steady count of nanoseconds for durations (a run's record times the
  // run with it); by default the wall clock's seconds.
  virtual int64_t steady_ns() { return now() * 1000000000; }
  // Waits `ms` milliseconds (a run that waits for another run's lock).
  virtual void sleep_ms(int ms) = 0;
};

}  // namespace pelkaro
