// A whole host for in-process runs: an in-memory file tree (with a fault layer
// over it), a captured console with scripted keys, a clock that stands still,
// and memory with a ceiling.
#pragma once

#include <string>
#include <vector>

#include "base/reporter.h"
#include "platform/platform.h"
#include "testing/fault_file_system.h"
#include "testing/fixed_clock.h"
#include "testing/limited_allocator.h"
#include "testing/mem_file_system.h"
#include "testing/scripted_console.h"

namespace pelkaro {

struct TestHost {
  // 5 January 1992, 12:00:00, unless a test says otherwise.
  explicit TestHost(FixedClock clock_at = FixedClock(1992, 1, 5))
      : faults(mem),
        clock(clock_at),
        alloc(size_t(1) << 40),
        platform{faults, console, clock, alloc},
        report(console, clock) {}

  // Runs the program on `args` and returns its exit code.
  int run(const std::vector<std::string>& args);
  // The console output with the banner taken off the front.
  std::string output_after_banner() const;
  // The log file's text.
  std::string file_text(const std::string& path) const;

  MemFileSystem mem;
  FaultFileSystem faults;
  ScriptedConsole console;
  FixedClock clock;
  LimitedAllocator alloc;
  Platform platform;
  // For calling one phase or operation directly, as the run sequence would.
  Reporter report;
};

std::vector<uint8_t> bytes_of(const std::string& text);

}  // namespace pelkaro
