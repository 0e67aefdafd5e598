// What one run does, derived from what the command line said: which phases
// run, how the message phase rewrites, which files are locked. The options
// stay as the command line gave them; the plan is the one place where they
// are turned into the run's decisions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "program/options.h"

namespace pelkaro {

struct RunPlan {
  bool health_check = false;   // -check: in place of every phase, writes nothing
  bool dry_run = false;        // -n: the phases on a file system kept in memory
  bool repair = false;         // -fix, before the message phase
  bool message_phase = false;  // -km, -mm, -r, or the renumbering after a repair
  bool user_pass = false;      // -ku
  bool nothing_to_do = false;  // none of the three asked for: said, and the run goes on
  // The data files locked before any phase reads them: -m, then -u (even
  // without -ku: a run may still finish an earlier run's placement of it).
  std::vector<std::string> locked_files;
  // How the message phase rewrites the message file: in place (-pip), or
  // through a temporary file in the work directory (-w, none with -pip: the
  // data file's own directory).
  bool pack_in_place = false;
  std::optional<std::string> work_dir;
  bool renumber = false;   // -r
  int16_t max_msgs = 999;  // -mm
  bool quiet = false;      // -q: for the message phase, the user pass and the dry run's report
};

// The plan of a run, from the command line alone.
RunPlan plan_run(const RunOptions& o);

// The second step, once the repair's outcome is known: a repair that wrote
// its records leaves the messages with their old numbers and any break in
// front of them, so a renumbering rewrite through a temporary file, with
// full progress, follows and makes the file whole. It removes messages by
// count only when -mm asked for it: the operator asked for a repair, not a
// purge. Any other outcome leaves the plan as it was.
RunPlan after_repair(RunPlan plan, const RunOptions& o, bool repaired);

}  // namespace pelkaro
