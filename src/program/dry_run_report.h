// What a dry run (-n) tells the sysop once the phases have run on the
// dry-run file system: formatted from what the phases recorded of their
// decisions, and from whether each data file would change at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/reporter.h"
#include "msgfile/repair.h"
#include "program/options.h"
#include "program/plan.h"
#include "purge/archive.h"
#include "purge/message_phase.h"
#include "users/user_pass.h"

namespace pelkaro {

struct DryRunFacts {
  const RunOptions& options;                  // as the command line said
  const RunPlan& plan;                        // as the run went: after -fix, with its renumbering
  const std::optional<RepairResult>& repair;  // -fix
  const MsgPhaseRecord* messages = nullptr;   // the message phase ran
  bool messages_rewritten = false;            // ... and its new file is the message file
  // What the message phase appended to the archive (-s), when it stays there.
  const ArchiveAppend* archived = nullptr;
  const UserPassRecord* users = nullptr;  // the user pass ran
  bool users_completed = false;           // ... and its HEADER update stands
  // Whether the run would change each data file at all, byte for byte; none
  // when the file is missing before or after the run.
  std::optional<bool> msg_file_changed = std::nullopt;
  std::optional<bool> users_file_changed = std::nullopt;
};

// The report, on the console only: each message that would go with its
// number, date, sender, subject and why; the renumbering; the archive (name,
// messages, bytes); every chain mend; each user who would be deleted, with
// the last-on date, and the locked-out and exempt counts; the HEADER values
// (with -fix the HEADER and NODE records first). Nothing with -q: the
// phases' summary lines stand alone.
void report_dry_run(const DryRunFacts& facts, Reporter& report);

// The closing line of a dry run, "Dry run: nothing was written; the log X
// was not written.", shown once: by say(), or at the latest when the run
// ends by any way out (a run that stops at an inconsistent HEADER says it
// too). Nothing outside a dry run.
class DryRunClosing {
 public:
  DryRunClosing(const RunOptions& options, Reporter& report) : options_(options), report_(report) {}
  ~DryRunClosing() { say(); }
  DryRunClosing(const DryRunClosing&) = delete;
  DryRunClosing& operator=(const DryRunClosing&) = delete;
  void say();

 private:
  const RunOptions& options_;
  Reporter& report_;
  bool said_ = false;
};

}  // namespace pelkaro
