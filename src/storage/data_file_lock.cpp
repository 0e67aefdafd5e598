#include "storage/data_file_lock.h"

namespace pelkaro {

DataFileLock::Acquired DataFileLock::acquire(FileSystem& fs, Clock& clock,
                                             const std::string& path) {
  // Held already, and the name still refers to it: nothing to do (a second
  // handle's lock would only wait for this one).
  if (file_) {
    const std::optional<FileIdentity> held = file_->identity();
    const std::optional<FileIdentity> named = fs.identity(path);
    if (held && named && held->same_file(*named)) return {Status(), true};
  }
  int waited = 0;
  for (;;) {
    std::unique_ptr<File> file;
    const Status opened = fs.open(path, OpenMode::kRead, &file);
    if (!opened.ok()) return {opened, false};
    const Status locked = file->try_lock();
    if (locked.is(Status::Kind::kInUse)) {
      file.reset();
      if (waited >= kLockWaitMs) return {Status::in_use(path), true};
      clock.sleep_ms(kLockPollMs);
      waited += kLockPollMs;
      continue;
    }
    if (!locked.ok()) return {locked.about(path), true};
    const std::optional<FileIdentity> held = file->identity();
    if (!held) return {file->status().about(path), true};
    const std::optional<FileIdentity> named = fs.identity(path);
    if (named && held->same_file(*named)) {
      file_ = std::move(file);
      locked_as_ = *held;
      return {Status(), true};
    }
    // Replaced while this run waited: the new file is the one to lock.
    if (waited >= kLockWaitMs) return {Status::in_use(path), true};
    clock.sleep_ms(1);
    ++waited;
  }
}

}  // namespace pelkaro
