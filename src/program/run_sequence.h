// One whole run of the program, from the banner to the exit code.
#pragma once

#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "base/failure.h"
#include "base/reporter.h"
#include "platform/platform.h"
#include "program/command_line.h"

namespace pelkaro {

// Runs the program with `args` (the program's own name left out) on `platform`
// and returns the exit code: 0 normal end (and after the usage screen), 1 an
// inconsistent HEADER record, 2 a missing option value or a table that cannot
// be had, 3 a data file that could not be safely rewritten and was left as it was.
// With -n the same phases run on a DryRunFileSystem over platform.fs, which
// keeps every change in memory, and a report of what they would do follows.
int run_program(Platform& platform, const std::vector<std::string>& args);

// The activity log of every -l on `line`, opened in its turn (OpenMode::kLog;
// "Begin PELKARO v2.01" its first line): the last one stays. One that
// cannot be opened is said (kLogNotOpened), closes the log opened before it
// and marks the log lost (Reporter::log_lost: the run's exit code takes it). None when -n or -check
// stands on the line: the name is kept, the file not touched.
void open_logs(const CommandLine& line, FileSystem& fs, Reporter& report);

// The run's exit code, decided in this one place: the worst of the codes the
// program's table gives `failures` (every failure of the run, a lost log
// among them) and of `check` (the health check's own code, as
// run_health_check decides it among its findings: 4 a finding, which is no
// failure). A code that ends the run at once (1, 2) is worse than a data
// failure (3), that worse than a finding (4), that worse than none (0); of
// two that end the run at once the first counts. The run's record that
// cannot be written (kReportNotWritten, 3) counts only where nothing else
// gave a code: a run that ended with 0 ends with 3, any other keeps its code.
int run_exit_code(const std::vector<Failure>& failures, int check = kExitOk);

}  // namespace pelkaro
