// The host a fuzz target runs the program on: an in-memory file tree behind a
// layer that counts the bytes read and written (so a target can show that
// the work stays bounded by the size of its input), a console with scripted
// input, a clock standing at 5 January 1992 12:00 and plain memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/allocator.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "testing/fixed_clock.h"
#include "testing/forwarding_file_system.h"
#include "testing/mem_file_system.h"
#include "testing/scripted_console.h"

namespace pelkaro {

// Passes every call to another FileSystem and adds up the bytes that its
// files read and write.
class CountingFileSystem : public ForwardingFileSystem {
 public:
  explicit CountingFileSystem(FileSystem& inner) : ForwardingFileSystem(inner) {}

  Status open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override;

  uint64_t bytes_read = 0;
  uint64_t bytes_written = 0;
  uint64_t calls = 0;  // reads, writes and seeks
};

struct FuzzHost {
  explicit FuzzHost(std::string input = "")
      : counting(mem),
        console(std::move(input)),
        clock(1992, 1, 5),
        platform{counting, console, clock, alloc} {
    // The checks read the summaries as a terminal shows them, each on a
    // line of its own that starts with a carriage return.
    console.set_output_is_terminal(true);
  }

  // Runs the program on `args`; the exit code.
  int run(const std::vector<std::string>& args);

  MemFileSystem mem;
  CountingFileSystem counting;
  ScriptedConsole console;
  FixedClock clock;
  HeapAllocator alloc;
  Platform platform;
};

// Stops the fuzz run with a message when `holds` is false: libFuzzer keeps
// the input that did it.
#define FUZZ_CHECK(holds, ...)                                                         \
  do {                                                                                 \
    if (!(holds)) {                                                                    \
      std::fprintf(stderr, "%s:%d: check failed: %s\n  ", __FILE__, __LINE__, #holds); \
      std::fprintf(stderr, __VA_ARGS__);                                               \
      std::fprintf(stderr, "\n");                                                      \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

}  // namespace pelkaro
