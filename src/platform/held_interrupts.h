// While it lives, an interrupt (SIGINT, SIGTERM, SIGHUP) waits: a rewrite in
// place that an interrupt cut halfway would leave the message file with a
// broken chain. An interrupt that came meanwhile is acted on when it goes,
// once the file is whole again.
#pragma once

#include <signal.h>

namespace pelkaro {

class HeldInterrupts {
 public:
  HeldInterrupts();
  ~HeldInterrupts();
  HeldInterrupts(const HeldInterrupts&) = delete;
  HeldInterrupts& operator=(const HeldInterrupts&) = delete;

 private:
  sigset_t before_;
};

}  // namespace pelkaro
