#include "platform/held_interrupts.h"

#include <initializer_list>

#include "platform/want_of_memory.h"

namespace pelkaro {
namespace {

sigset_t held_signals() {
  sigset_t held;
  sigfillset(&held);
  // A fault of the program's own code is delivered at once whatever the
  // mask says; holding it back would only hide it.
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&held, fault);
  return held;
}

}  // namespace

HeldInterrupts::HeldInterrupts() {
  begin_writing_in_place();
  const sigset_t held = held_signals();
  sigprocmask(SIG_BLOCK, &held, &before_);
}

HeldInterrupts::~HeldInterrupts() {
  end_writing_in_place();
  sigprocmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace pelkaro
