// What a dry run (-n) tells the sysop once the phases have run on the
// dry-run file system: drawn from what the phases returned and from the files
// before the run (on the disk) and after it (in the overlay).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/reporter.h"
#include "msgfile/index.h"
#include "msgfile/repair.h"
#include "platform/dry_run_file_system.h"
#include "program/options.h"
#include "purge/archive.h"

namespace pelkaro {

struct DryRunFacts {
  const RunOptions& options;  // as the run went: after -fix, with its renumbering
  const MsgIndex& index;      // the message phase's selection and numbering
  bool msg_phase_ran = false;
  std::optional<ArchiveAppend> archived;  // what the message phase appended (-s)
  std::optional<RepairResult> repair;     // -fix
};

// The report, on the console only: each message that would go with its
// number, date, sender, subject and why; the renumbering; the archive (name,
// messages, bytes); every chain mend; each user who would be deleted, with
// the last-on date, and the locked-out and exempt counts; the HEADER values
// (with -fix the HEADER and NODE records first). Nothing with -q: the
// phases' summary lines stand alone.
void report_dry_run(const DryRunFacts& facts, DryRunFileSystem& dry, FileSystem& disk,
                    Reporter& report);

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
