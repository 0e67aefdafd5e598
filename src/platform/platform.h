// Everything the program needs from its host, handed to a run as one bundle:
// the real host in main, in-memory stand-ins in the tests.
#pragma once

#include "platform/allocator.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace pelkaro {

struct Platform {
  FileSystem& fs;
  Console& console;
  Clock& clock;
  Allocator& alloc;
};

}  // namespace pelkaro
