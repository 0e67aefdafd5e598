// A failure as a phase returns it: the step of the run it happened at and the
// Status it came to. The step is the key of the program's table of failures,
// which words the Alert lines and decides the exit code; a phase itself says
// nothing about a failure (its decision lines stay its own).
#pragma once

#include <cstdint>
#include <string>

#include "platform/status.h"

namespace pelkaro {

enum class FailedStep : uint16_t {
  kNone,

  // The repair and the message phase.

  // The user pass, the commit of the successors, the locks, -bak and -undo.

};

struct Failure {
  FailedStep step = FailedStep::kNone;
  Status status;
  // What else the step's words name (a second file, a count, a date), as
  // its row in the table reads it; empty for most steps.
  std::string detail;

  bool failed() const { return step != FailedStep::kNone; }
};

}  // namespace pelkaro
