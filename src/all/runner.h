// Runs the lines of a list, several at once, each a child started with its
// words and waited for directly: a line costs one spawn, as under a bare
// xargs -P.
#pragma once

#include <string>
#include <vector>

#include "all/words.h"

namespace pelkaro::all {

struct RunnerSettings {
  std::string program;
  int max_jobs = 1;
  bool dry_run = false;        // every run gets -n first
  std::string reports_folder;  // where each run gets a report of its own; "" for none
  int report_fd = -1;          // -report FILE: each run's report line appended here
};

// How one line ended.
struct LineResult {
  int code = 0;        // its exit code; 3 when killed or stopped, 2 when not split
  std::string note;    // "killed by SIGKILL", or a "! pelkaro-all: ..." line
  std::string errors;  // what the run wrote to its standard error
  std::string report;  // its own report, when it was given one
  double seconds = 0;
  double started_at = 0;  // seconds since 1970
};

struct Night {
  std::vector<LineResult> lines;  // in list order
  std::string report_error;       // why -report FILE could not take a line
};

// Runs every line (each with /dev/null as its standard input), writes each
// run's standard output to this one's in list order as soon as it and the
// runs before it have ended, and keeps the rest. SIGTERM, SIGINT and SIGHUP
// (unless ignored when this began) send SIGTERM to the runs that are going
// and start no more.
Night run_night(const std::vector<ListLine>& lines, const RunnerSettings& settings);

}  // namespace pelkaro::all
