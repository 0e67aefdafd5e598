// The program's table of failures: for each step a phase can fail at, the
// Alert lines that report it and the exit code it gives the run. Every
// failure a phase, the commit or a check returns is worded here and nowhere
// else.
#pragma once

#include <vector>

#include "base/failure.h"
#include "base/reporter.h"
#include "program/options.h"

namespace pelkaro {

// Gives the failure's Alert lines.
void report_failure(const Failure& failure, const RunOptions& options, Reporter& report);

// The exit code a failure gives the run.
int exit_code_of(const Failure& failure);

}  // namespace pelkaro
