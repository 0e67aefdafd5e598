// The record of two placements that must land together: a renumbered
// message file and the users file whose last-read pointers follow it.
//
// Two renames cannot be one. Before the first, the record is written and
// made durable beside the message file: which finished file goes to which
// data file, each finished file's length, content hash and identity, and
// each data file's identity as the run read it. It is deleted once the last
// rename is done. A run that dies in between (a crash, a power loss, a
// failed rename) leaves it behind, and the next run that works on the
// message file settles it before it does anything else.
//
// The record is a file in a directory that others may write, so the next
// run trusts nothing in it: it must be a regular file, short, whole, of the
// current format, owned by the message file's owner or root, and name
// exactly that run's own data files and the names beside them that its
// phases stage their successors under. Anything else is refused and left as
// it is. A record that passes is finished only when every data file still
// to be replaced is the very file the dead run read (the board has not
// written to it since) and every finished file is whole; a data file that
// changed stops it (the sysop decides), a finished file that is not whole
// drops it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "storage/content_hash.h"

namespace pelkaro {

// A record a run writes is a few hundred bytes; a longer one is damaged and
// is not read.
constexpr int64_t kMaxPlacementRecordBytes = 4096;

struct PlannedPlacement {
  std::string incoming;  // the finished file, beside its target
  std::string target;    // the data file it replaces
  int64_t size = 0;      // the finished file's length and content hash (content_hash.h)
  uint64_t hash = 0;
  FileIdentity incoming_as;  // the finished file: the target's file once placed
  FileIdentity target_as;    // the target as the run read it
};

// A pair of names a record may hold: a data file of the run (links
// resolved) and the name beside it its successor is staged under.
struct OwnPlacement {
  std::string incoming;
  std::string target;
};

// Writes the record durably at `path`: under `temp_path` first, synced,
// then renamed, so that a record at `path` is always whole. The record takes
// the owner and group of `owner_of` where the run may set them.
Status write_placement_intent(FileSystem& fs, const std::string& path, const std::string& temp_path,
                              const std::string& owner_of,
                              const std::vector<PlannedPlacement>& placements);

// Deletes the record durably (a placement it names must not be finished
// later). Once every placement is done the commit deletes it without the
// sync.
Status remove_placement_intent(FileSystem& fs, const std::string& path);

// What a record at a path is, judged against the run's own files.
struct IntentFinding {
  enum class Verdict {
    kNone,        // no record
    kRefused,     // not to be trusted at all (`why`): a link, not a regular
                  // file, a foreign owner, too long, damaged, an old format
    kNotOurs,     // it names other files than the run's own (`targets`)
    kChanged,     // a target still to be replaced is no longer the file the
                  // run read (`changed`)
    kIncomplete,  // a finished file still to be placed is missing or not whole
    kReady,       // everything it needs stands as it was: it can be finished
    kDone,        // every target is its finished file already: a record whose
                  // deletion a power loss undid (a run deletes it without
                  // waiting), removed and nothing said
  };
  Verdict verdict = Verdict::kNone;
  std::string why;                   // kRefused
  std::vector<std::string> targets;  // as the record names them, once it reads
  std::vector<bool> placed;          // by target: already the finished file
  std::vector<std::string> changed;  // kChanged: the targets that changed
};

// Judges the record at `path` against `own` (the message file first, whose
// owner the record must have, or root) without changing anything.
IntentFinding examine_placement_intent(FileSystem& fs, const std::string& path,
                                       const std::vector<OwnPlacement>& own);

struct IntentRecovery {
  enum class Outcome {
    kNone,       // no record at the path, or one whose work was done (removed)
    kCompleted,  // every placement it describes is done now
    kDropped,    // a finished file was not whole: the staged files still to be
                 // placed and the record are gone (finding.placed says which
                 // targets are the new files)
    kRefused,    // refused or stopped (finding says why): nothing touched
    kFailed,     // a rename or deletion failed (status): the record stays for the next run
  };
  Outcome outcome = Outcome::kNone;
  IntentFinding finding;  // placed: as the recovery left the targets
  Status status;          // kFailed: the failure

  // Some target is the new file and some the old one.
  bool mixed() const;
};

// Judges a record left at `path` and finishes, drops or refuses it.
IntentRecovery recover_placement_intent(FileSystem& fs, const std::string& path,
                                        const std::vector<OwnPlacement>& own);

}  // namespace pelkaro
