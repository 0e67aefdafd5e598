#include "platform/held_interrupts.h"

namespace pelkaro {

HeldInterrupts::HeldInterrupts() {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  sigaddset(&held, SIGHUP);
  sigprocmask(SIG_BLOCK, &held, &before_);
}

HeldInterrupts::~HeldInterrupts() {
  sigprocmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace pelkaro
