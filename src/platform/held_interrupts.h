// While it lives, every signal that would end the process waits: a rewrite
// in place that a signal cut halfway would leave the message file with a
// broken chain. That is every signal the process can hold back (an
// interrupt, a quit, a hang-up, SIGPIPE from a closed standard output, the
// user signals, timers ...), except the ones its own faults raise (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS): those cannot wait. A signal
// that came meanwhile is acted on when it goes, once the file is whole
// again. SIGKILL and SIGSTOP cannot be held by any process.
//
// Nor may a want of memory cut the writing short: it begins only with the
// reserve against it held (want_of_memory.h), or the run ends before the
// first write.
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
