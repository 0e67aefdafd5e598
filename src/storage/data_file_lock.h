// A data file held for one run: its exclusive lock, so that a second run of
// the program (an overlapping cron job) waits for this one or refuses.
//
// The lock sits on the file itself, not on a lock file beside it, so a run
// leaves nothing behind. A file that a run replaces is a new inode, and a
// lock on the old one no longer guards the name. Two rules make up for it:
// a run that gets the lock checks that the name still refers to the file it
// locked, and locks the new one when not; and a staged file, locked by the
// run that made it from its creation on, stays locked once it has taken the
// data file's place until that run is done with it.
#pragma once

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/file_system.h"

namespace pelkaro {

// How long a run waits for another run's lock before it refuses, and how
// often it looks.
constexpr int kLockWaitMs = 10000;
constexpr int kLockPollMs = 25;

class DataFileLock {
 public:
  // What a taking of the lock came to: ok (locked), kInUse (another run
  // held it for the whole wait), or a failure: the file's open failure when
  // `opened` is false, else the failure of its lock.
  struct Acquired {
    Status status;
    bool opened = false;
  };

  // Opens `path` for reading and takes its lock, waiting up to kLockWaitMs
  // for another run to let go of it. Called again once the file at the name
  // was replaced, it locks the new one (and lets the old one go).
  Acquired acquire(FileSystem& fs, Clock& clock, const std::string& path);
  // The file as it stood when it was locked.
  const FileIdentity& locked_as() const { return locked_as_; }

 private:
  std::unique_ptr<File> file_;
  FileIdentity locked_as_;
};

}  // namespace pelkaro
