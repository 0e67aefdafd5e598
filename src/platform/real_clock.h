// The host's clock and time zone.
#pragma once

#include "platform/clock.h"

namespace pelkaro {

class RealClock : public Clock {
 public:
  int64_t now() override;
  LocalTime local_time(int64_t seconds) override;
  int64_t steady_ns() override;
  void sleep_ms(int ms) override;
};

}  // namespace pelkaro
