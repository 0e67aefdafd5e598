// The placement record an earlier run left beside the message file (a
// renumbering with a user pass that died between its two renames), as the
// run and -check see it: settled before any phase reads the files, and
// described in the same words by both.
#pragma once

#include <optional>
#include <string>

#include "base/failure.h"
#include "base/reporter.h"
#include "platform/file_system.h"
#include "program/options.h"

namespace pelkaro {

enum class EarlierPlacements {
  kNone,      // no record: the run goes on
  kFinished,  // both data files are the new ones now: the run goes on with them
  kDropped,   // its staged files were not whole (one data file perhaps new, one old)
};

// What became of the record, and the failure that stops the run (exit code
// 3, nothing else runs): refused, changed since, failed, or dropped with one
// file new and one old.
struct SettledPlacements {
  EarlierPlacements what = EarlierPlacements::kNone;
  Failure failure;
};

// Finishes, drops or refuses the record; a finished or dropped one is said
// (a decision line), a failure is returned unsaid. A dry run says what it
// would do and goes on as the real run would.
SettledPlacements settle_earlier_placements(const RunOptions& o, FileSystem& fs, Reporter& report);

// -check's finding about such a record, without changing anything; none
// when there is no record.
std::optional<std::string> earlier_placements_finding(const RunOptions& o, FileSystem& fs);

}  // namespace pelkaro
