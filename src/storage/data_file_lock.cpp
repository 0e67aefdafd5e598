#include "storage/data_file_lock.h"

namespace pelkaro {

DataFileLock::Status DataFileLock::acquire(FileSystem& fs, Clock& clock, const std::string& path,
                                           std::string* error) {
  // Held already, and the name still refers to it: nothing to do (a second
  // handle's lock would only wait for this one).
  if (file_) {
    const std::optional<FileIdentity> held = file_->identity();
    const std::optional<FileIdentity> named = fs.identity(path);
    if (held && named && held->same_file(*named)) return Status::kLocked;
  }
  int waited = 0;
  for (;;) {
    std::unique_ptr<File> file = fs.open(path, OpenMode::kRead, error);
    if (!file) return Status::kNotOpened;
    switch (file->try_lock()) {
      case LockResult::kFailed:
        if (error) *error = file->error();
        return Status::kFailed;
      case LockResult::kBusy:
        file.reset();
        if (waited >= kLockWaitMs) return Status::kInUse;
        clock.sleep_ms(kLockPollMs);
        waited += kLockPollMs;
        continue;
      case LockResult::kLocked:
        break;
    }
    const std::optional<FileIdentity> held = file->identity();
    if (!held) {
      if (error) *error = file->error();
      return Status::kFailed;
    }
    const std::optional<FileIdentity> named = fs.identity(path);
    if (named && held->same_file(*named)) {
      file_ = std::move(file);
      locked_as_ = *held;
      return Status::kLocked;
    }
    // Replaced while this run waited: the new file is the one to lock.
    if (waited >= kLockWaitMs) return Status::kInUse;
    clock.sleep_ms(1);
    ++waited;
  }
}

}  // namespace pelkaro
