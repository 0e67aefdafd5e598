// -check: the read-only health check of a conference, in place of every
// phase of a run.
#pragma once

#include <string>
#include <vector>

#include "base/reporter.h"
#include "msgfile/msg_file_check.h"
#include "platform/platform.h"
#include "program/options.h"

namespace pelkaro {

// One file the check was to read, and what it found there.
struct CheckedFile {
  std::string name;             // as -m or -u named it
  const char* unit = "record";  // what a finding's number counts: "record" or "slot"
  bool checked = false;         // read whole and checked (false: unreadable)
  std::vector<CheckFinding> findings;
  std::string summary;  // "NAME: 1552 records, ..., no problems." once checked
};

// What the check found, as data: the console lines and the run's record
// (-report) are both formatted from it.
struct HealthCheckFindings {
  int exit_code = 0;
  std::vector<CheckedFile> files;  // the message file, then the users file
  size_t problems = 0;
  bool complete = true;  // every file named could be read
};

// Reads the message file (-m) and, with -u, the users file, reports every
// problem found as one Alert line ("NAME record N: ..." or "NAME slot N:
// ..."), then the summary, and writes nothing: no data file, no temporary
// file, no log (a -l is named as not written). Phases asked for on the same
// line do not run; one line says so. The exit code: 0 nothing found, 4
// something found, 1 an inconsistent HEADER record, 3 a file that cannot be
// opened or read (or no -m), 2 memory for a file that cannot be had. 3 goes
// before 1, 1 before 4. The run sequence refuses -m and -u naming one file
// before, and holds the files' locks around it.
HealthCheckFindings run_health_check(const RunOptions& o, Platform& platform, Reporter& report);

}  // namespace pelkaro
