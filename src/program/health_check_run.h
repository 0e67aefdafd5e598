// -check: the read-only health check of a conference, in place of every
// phase of a run.
#pragma once

#include "base/reporter.h"
#include "platform/platform.h"
#include "program/options.h"

namespace pelkaro {

// Reads the message file (-m) and, with -u, the users file, reports every
// problem found as one Alert line ("NAME record N: ..." or "NAME slot N:
// ..."), then the summary, and writes nothing: no data file, no temporary
// file, no log (a -l is named as not written). Phases asked for on the same
// line do not run; one line says so. Returns the exit code: 0 nothing
// found, 4 something found, 1 an inconsistent HEADER record, 3 a file that
// cannot be opened or read (or no -m), 2 memory for a file that cannot be
// had. 3 goes before 1, 1 before 4. The run sequence refuses -m and -u
// naming one file before, and holds the files' locks around it.
int run_health_check(const RunOptions& o, Platform& platform, Reporter& report);

}  // namespace pelkaro
