// The commit of a run: its finished successors take their data files'
// places, one alone or two that must land together.
//
// For two, a record of both placements (placement_intent.h) is made durable
// first, so that a run that dies between the two renames leaves what the
// next run needs to finish them. The steps, in the order the disk must
// keep them:
//   - every successor synced (the phases sync what they write; a file
//     written to since is synced here);
//   - for two: every successor's name durable before the record names it
//     (a directory other than the record's is synced; the record's own is
//     synced with the record), then the record written and synced with its
//     directory;
//   - the renames, each after the checks that the target is still the file
//     read and the successor still the file written;
//   - one sync of each directory a rename went into;
//   - the temporary files in a work directory deleted, and the record
//     deleted without waiting for it: a record whose every placement is done
//     is removed by the next run (placement_intent.h).
// The first failure stops the rest. Nothing here reports: the outcomes are
// values, for the program layer to say.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "storage/placement_intent.h"
#include "storage/staged_file.h"

namespace pelkaro {

// Where the record of two placements lies, and the names a record must hold
// for the next run to accept it.
struct RecordPaths {
  std::string record;
  std::string temp;  // the name it is written under before it is renamed
  std::vector<OwnPlacement> own;
};

// What became of one successor.
struct Placed {
  StagedFile::Placement placement = StagedFile::Placement::kNotPlaced;
  bool tried = false;  // false: an earlier failure stopped the commit first
  Status status;       // kNotDurable, kNotPlaced: why
  uint64_t replaced_links = 1;
};

struct Committed {
  std::vector<Placed> placed;  // by successor, in the order given
  // The record could not be written (record_status): nothing was placed.
  bool record_not_written = false;
  // With a record: a data file changed since the run read it (its Placed
  // says kTargetChanged), found before the record: nothing was placed.
  bool changed_before_record = false;
  // A later successor was not placed after an earlier one was: the record
  // stays, and the staged file with it, for the next run.
  bool record_kept = false;
  // Every placement is done, but the record could not be deleted
  // (record_status): the next run removes it.
  bool record_not_deleted = false;
  Status record_status;
};

// Places `successors` (one, or two with `record`) over their targets.
Committed commit_successors(FileSystem& fs, const std::vector<StagedFile*>& successors,
                            const RecordPaths* record);

}  // namespace pelkaro
