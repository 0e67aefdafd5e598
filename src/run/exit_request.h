// Ending the program from deep inside a phase.
//
// A phase that must stop the whole program (an inconsistent HEADER record, a
// missing option value, a table that cannot be had) throws ExitRequest with
// the exit code; run_program catches it, closes the log and returns the code.
// It is the program's only exception, so a whole run stays testable in-process.
#pragma once

namespace pelkaro {

struct ExitRequest {
  int code;
};

[[noreturn]] inline void end_program(int code) {
  throw ExitRequest{code};
}

// The exit codes of the program.
constexpr int kExitOk = 0;
constexpr int kExitInconsistentHeader = 1;
constexpr int kExitBadArgumentOrMemory = 2;
// A data file could not be safely rewritten or replaced; it was left as it was.
constexpr int kExitDataFailure = 3;

}  // namespace pelkaro
