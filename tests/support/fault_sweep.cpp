/*
 * Brackets one in-process run between arming a fault and reading back whether it fell on a call.
 * The sweep repeats attempts with a rising call number.
 */
#include "support/fault_sweep.h"

namespace pelkaro {

FaultedRun run_faulted(TestHost& host, FaultFileSystem::Fault fault, int k,
                       const std::function<int()>& run) {
  FaultedRun result;
  host.faults.arm(fault, k);
  result.code = run();
  result.tripped = host.faults.tripped();
  if (fault == FaultFileSystem::Fault::kCrash && result.tripped) result.code = -1;
  // Applied to every kCrash run, so one that finished before its k-th call also loses what it had
  // not made durable.
  if (fault == FaultFileSystem::Fault::kCrash) host.mem.crash();
  return result;
}

FaultedRun run_read_faulted(TestHost& host, FaultFileSystem::ReadFault fault, int k,
                            const std::function<int()>& run) {
  FaultedRun result;
  host.faults.arm_reads(fault, k);
  result.code = run();
  result.tripped = host.faults.read_tripped();
  // Disarmed so that the test's own later reads through this layer succeed.
  host.faults.arm_reads(FaultFileSystem::ReadFault::kNone, 0);
  return result;
}

int sweep_changing_calls(const std::function<bool(int k)>& attempt) {
  int faulted = 0;
  for (int k = 1; attempt(k); ++k) ++faulted;
  return faulted;
}

}  // namespace pelkaro
