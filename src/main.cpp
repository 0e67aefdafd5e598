// pelkaro: maintenance of a bulletin-board conference's message and users files.
#include <csignal>

#include "base/exit_codes.h"
#include "platform/allocator.h"
#include "platform/real_clock.h"
#include "platform/real_console.h"
#include "platform/real_file_system.h"
#include "platform/want_of_memory.h"
#include "program/run_sequence.h"

namespace {

// Pushes out what the console holds: the last words of a run that ends for
// want of memory. RealConsole::flush writes without allocating.
void flush_console(void* console) {
  static_cast<pelkaro::RealConsole*>(console)->flush();
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file size limit then fails like any other write (EFBIG)
  // instead of killing the process halfway through a rewrite.
  std::signal(SIGXFSZ, SIG_IGN);
  // So does a write to a pipe whose reader has gone (EPIPE): the run ends
  // with its files whole, and the failure is told below.
  std::signal(SIGPIPE, SIG_IGN);
  pelkaro::RealFileSystem fs;
  // Off a terminal the progress of the steps is not drawn: the console then
  // carries whole lines only.
  pelkaro::RealConsole console;
  pelkaro::guard_against_want_of_memory(pelkaro::kExitDataFailure, flush_console, &console);
  pelkaro::RealClock clock;
  pelkaro::HeapAllocator alloc;
  pelkaro::Platform platform{fs, console, clock, alloc};
  int code = pelkaro::run_program(platform, std::vector<std::string>(argv + 1, argv + argc));
  // Output that never reached standard output (a full disk, a closed pipe)
  // is a part of the run that did not complete: said once, and exit code 3
  // unless the run ended with a code of its own.
  console.flush();
  if (const pelkaro::Status& lost = console.output_status(); !lost.ok()) {
    console.write_alert("! Error writing standard output: " + lost.reason() + ".\n");
    if (code == pelkaro::kExitOk) code = pelkaro::kExitDataFailure;
  }
  return code;
}
