// The record of two placements that must land together: a renumbered
// message file and the users file whose last-read pointers follow it.
//
// Two renames cannot be one. Before the first, the record is written and
// made durable beside the message file: which finished file goes to which
// data file, with each file's length and content hash. It is deleted once
// the last rename is done. A run that dies in between (a crash, a power
// loss, a failed rename) leaves it behind, and the next run that works on
// the message file completes what it describes before it does anything
// else, or drops the staged files when they are not complete, so that the
// renumbered messages never stay beside users whose pointers did not move.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace pelkaro {

struct PlannedPlacement {
  std::string incoming;  // the finished file, beside its target
  std::string target;    // the data file it replaces
  int64_t size = 0;
  uint64_t hash = 0;
};

// The content hash of a file (64-bit FNV-1a) and its length; false when it
// cannot be read.
bool hash_file(FileSystem& fs, const std::string& path, int64_t* size, uint64_t* hash);

// Writes the record durably at `path` (file data and directory entry).
bool write_placement_intent(FileSystem& fs, const std::string& path,
                            const std::vector<PlannedPlacement>& placements, std::string* error);

// Deletes the record once every placement is done, durably.
bool remove_placement_intent(FileSystem& fs, const std::string& path, std::string* error);

struct IntentRecovery {
  enum class Outcome {
    kNone,       // no record at `path`
    kCompleted,  // every placement it describes is done now
    kDropped,    // its files were not all complete: the staged files and the record are gone
    kFailed,     // a rename or deletion failed: the record stays for the next run
  };
  Outcome outcome = Outcome::kNone;
  std::vector<std::string> targets;  // the data files it named
  std::string error;
};

// Finds a record left at `path` and completes or drops what it describes.
IntentRecovery recover_placement_intent(FileSystem& fs, const std::string& path);

}  // namespace pelkaro
