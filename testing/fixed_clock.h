// A clock for tests: stands still at a given date and time (taken as UTC, so
// the result does not depend on the machine's time zone) until advanced.
#pragma once

#include <ctime>

#include "platform/clock.h"

namespace pelkaro {

class FixedClock : public Clock {
 public:
  // year as written (1992), month 1-12.
  FixedClock(int year, int month, int day, int hour = 12, int min = 0, int sec = 0) {
    std::tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    seconds_ = static_cast<int64_t>(timegm(&tm));
  }

  void advance(int64_t seconds) { seconds_ += seconds; }
  // Time moves on by what is waited, a second once a second's worth is waited.
  void sleep_ms(int ms) override {
    waited_ms_ += ms;
    part_ms_ += ms;
    seconds_ += part_ms_ / 1000;
    part_ms_ %= 1000;
  }
  // All that was waited since the clock was made.
  int64_t waited_ms() const { return waited_ms_; }

  int64_t now() override { return seconds_; }
  LocalTime local_time(int64_t seconds) override {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm = {};
    gmtime_r(&t, &tm);
    return local_time_of(tm);
  }

 private:
  int64_t seconds_;
  int64_t waited_ms_ = 0;
  int64_t part_ms_ = 0;
};

}  // namespace pelkaro
