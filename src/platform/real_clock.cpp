/*
 * Reads wall, local and monotonic time from the system and sleeps through interruptions.
 */
#include "platform/real_clock.h"

#include <ctime>

namespace pelkaro {

int64_t RealClock::now() {
  return static_cast<int64_t>(std::time(nullptr));
}

LocalTime RealClock::local_time(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm = {};
  localtime_r(&t, &tm);
  return local_time_of(tm);
}

int64_t RealClock::steady_ns() {
  struct timespec t = {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void RealClock::sleep_ms(int ms) {
  struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
  // A signal ends nanosleep early with the time left written back to wait, so the loop sleeps only
  // the rest.
  while (nanosleep(&wait, &wait) != 0) {
  }
}

}  // namespace pelkaro
