// Sweeps a fault over every changing call (or every read) of an in-process run: the run is
// made again with the fault at call 1, 2, 3 ... until it no longer reaches
// the call, so no point of failure is left out.
#pragma once

#include <functional>

#include "support/test_host.h"
#include "testing/fault_file_system.h"

namespace pelkaro {

struct FaultedRun {
  int code = -1;         // the exit code; -1 when the run died in a crash
  bool tripped = false;  // the fault fell on a call of the run
};

// Arms `fault` at the k-th changing call of `host` and makes the run. After a
// crash the run goes on with every call failing until it returns; the memory
// file system then loses what was not made durable, as after a power loss.
FaultedRun run_faulted(TestHost& host, FaultFileSystem::Fault fault, int k,
                       const std::function<int()>& run);

// Arms `fault` at the k-th read of `host` and makes the run; `tripped` tells
// whether the run made that many reads.
FaultedRun run_read_faulted(TestHost& host, FaultFileSystem::ReadFault fault, int k,
                            const std::function<int()>& run);

// Calls `attempt(k)` for k = 1, 2, ... until it returns false (its run did
// not reach its k-th changing call), and returns how many returned true.
int sweep_changing_calls(const std::function<bool(int k)>& attempt);

}  // namespace pelkaro
