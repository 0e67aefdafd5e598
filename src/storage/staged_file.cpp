#include "storage/staged_file.h"

#include "platform/host_path.h"
#include "platform/want_of_memory.h"
#include "storage/data_file_lock.h"
#include "storage/safe_replace.h"

namespace pelkaro {
namespace {

MadeStagedFile failed(const std::string& error) {
  MadeStagedFile made;
  made.status = MadeStagedFile::Status::kFailed;
  made.error = error.empty() ? "failure" : error;
  return made;
}

bool same_file(const std::optional<FileIdentity>& a, const std::optional<FileIdentity>& b) {
  return a && b && a->same_file(*b);
}

}  // namespace

void give_owner_of(FileSystem& fs, File& file, const std::string& path, const std::string& model) {
  uint32_t user, group, now_user, now_group;
  if (!fs.get_owner(model, &user, &group) || !fs.get_owner(path, &now_user, &now_group)) return;
  if (user == now_user && group == now_group) return;
  // Changed by name: only while the name still refers to the file this run
  // holds, never to whatever was put there in its place.
  if (same_file(file.identity(), fs.identity(path))) fs.set_owner(path, user, group);
}

MadeStagedFile StagedFile::create(FileSystem& fs, Clock& clock, const std::string& temp,
                                  const std::string& target, const std::string& beside) {
  int waited = 0;
  std::string error;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (fs.exists(temp)) {
      // Left by a run that died, or the file of a live run: the lock tells.
      std::unique_ptr<File> old = fs.open(temp, OpenMode::kReadWrite);
      if (!old) {
        // A link to nowhere, or no file at all: never followed, only deleted.
        // Gone by itself meanwhile (the run that held it has placed or
        // deleted it): the name is free, nothing to delete.
        if (!fs.remove(temp, &error) && fs.exists(temp)) return failed(error);
        continue;
      }
      switch (old->try_lock()) {
        case LockResult::kFailed:
          return failed(old->error());
        case LockResult::kBusy:
          old.reset();
          if (waited >= kLockWaitMs) {
            MadeStagedFile made;
            made.status = MadeStagedFile::Status::kInUse;
            return made;
          }
          clock.sleep_ms(kLockPollMs);
          waited += kLockPollMs;
          continue;
        case LockResult::kLocked:
          // Stale: deleted while locked, if the name still refers to it.
          if (same_file(old->identity(), fs.identity(temp)) && !fs.remove(temp, &error)) {
            return failed(error);
          }
          continue;
      }
    }
    std::unique_ptr<File> file = fs.open(temp, OpenMode::kCreateNew, &error);
    if (!file) {
      if (fs.exists(temp)) continue;  // another run made it first
      return failed(error);
    }
    switch (file->try_lock()) {
      case LockResult::kFailed:
        return failed(file->error());
      case LockResult::kBusy:
        continue;  // another run took the new file for a stale one: start again
      case LockResult::kLocked:
        break;
    }
    if (!same_file(file->identity(), fs.identity(temp))) continue;  // deleted meanwhile
    // In the target's directory it is the board's from the start, so that
    // one left by a run that died is too. One in a work directory stays the
    // run's own: handed to the board's user there, that user could put
    // another file at its name before it is copied beside the target.
    if (beside.empty()) give_owner_of(fs, *file, temp, target);
    MadeStagedFile made;
    made.status = MadeStagedFile::Status::kMade;
    made.file.reset(new StagedFile(fs, std::move(file), temp, target, beside));
    return made;
  }
  return failed("the temporary name keeps changing");
}

StagedFile::StagedFile(FileSystem& fs, std::unique_ptr<File> file, std::string temp,
                       std::string target, std::string beside)
    : fs_(&fs),
      file_(std::move(file)),
      temp_(std::move(temp)),
      target_(std::move(target)),
      beside_(std::move(beside)) {
  if (const std::optional<FileIdentity> id = file_->identity()) own_temporary_file(temp_, *id);
}

StagedFile::~StagedFile() {
  if (kept_ && !placed_) {
    if (beside_made_) remove_if_there(temp_);  // the copy beside the target is the one kept
  } else if (!placed_) {
    remove_if_there(temp_);
    if (beside_made_) remove_if_there(beside_);
  }
  disown_temporary_file(temp_);
  disown_temporary_file(beside_);
  // Closed last: the locks guard the names until the files are gone or placed.
  if (beside_lock_) beside_lock_->close();
  file_->close();
}

void StagedFile::remove_if_there(const std::string& path) {
  if (fs_->exists(path)) fs_->remove(path);
}

bool StagedFile::finish(std::string* error) {
  file_->sync();
  if (file_->ok()) return true;
  if (error) *error = file_->error();
  return false;
}

bool StagedFile::bring_beside(std::string* error) {
  if (beside_.empty() || beside_made_) return true;
  // The copy reads the temporary file by its name: only while the name is
  // still the file this run wrote.
  if (!same_file(file_->identity(), fs_->identity(temp_))) {
    if (error) *error = "the temporary file " + temp_ + " was replaced";
    return false;
  }
  beside_made_ = true;
  if (copy_file(*fs_, temp_, beside_, error)) {
    // The copy becomes the data file: it is locked like the temporary file.
    beside_lock_ = fs_->open(beside_, OpenMode::kRead, error);
    if (beside_lock_ && beside_lock_->try_lock() == LockResult::kLocked) {
      give_owner_of(*fs_, *beside_lock_, beside_, target_);
      if (const std::optional<FileIdentity> id = beside_lock_->identity()) {
        own_temporary_file(beside_, *id);
      }
      return true;
    }
    if (beside_lock_ && error) *error = "the copy " + beside_ + " cannot be locked";
    beside_lock_.reset();
  }
  remove_if_there(beside_);
  beside_made_ = false;
  return false;
}

StagedFile::Placement StagedFile::place(std::string* error) {
  const std::optional<FileIdentity> now = fs_->identity(target_);
  if (expected_target_ && (!now || *now != *expected_target_)) return Placement::kTargetChanged;
  target_links_ = now ? now->links : 1;
  if (!same_file(file_->identity(), fs_->identity(temp_))) {
    if (error) *error = "the temporary file " + temp_ + " was replaced";
    return Placement::kNotPlaced;
  }
  if (!bring_beside(error)) return Placement::kNotPlaced;
  // A copy from a work directory takes time: the target is checked again
  // once it is made, so that a change to it meanwhile is not placed over.
  if (!beside_.empty() && expected_target_ && fs_->identity(target_) != expected_target_) {
    return Placement::kTargetChanged;
  }
  const std::string& incoming = beside_.empty() ? temp_ : beside_;
  // The new file keeps the old one's owner and group where the run may set
  // them (a run as root must not take the board's files from it), also when
  // the target changed hands since the staged file was made.
  // Owner, mode and rename go by name: only while the name is still the file
  // this run holds.
  File& held = beside_.empty() ? *file_ : *beside_lock_;
  if (!same_file(held.identity(), fs_->identity(incoming))) {
    if (error) *error = "the file " + incoming + " was replaced";
    beside_made_ = false;  // not this run's copy any more: left where it is
    return Placement::kNotPlaced;
  }
  give_owner_of(*fs_, held, incoming, target_);
  uint32_t mode;
  const bool renamed =
      (!fs_->get_permissions(target_, &mode) || fs_->set_permissions(incoming, mode, error)) &&
      fs_->rename(incoming, target_, error);
  if (!renamed) {
    if (beside_made_) {
      fs_->remove(beside_);
      beside_made_ = false;
    }
    return Placement::kNotPlaced;
  }
  placed_ = true;
  disown_temporary_file(incoming);
  // The rename has happened; a failed directory sync leaves the new name in
  // place but perhaps not yet durable, which the caller must still hear of.
  const bool durable = fs_->sync_directory(directory_of(target_), error);
  if (!beside_.empty()) {
    std::string remove_error;
    if (!fs_->remove(temp_, &remove_error)) {
      if (durable && error) *error = "cannot delete " + temp_ + ": " + remove_error;
      return Placement::kNotDurable;
    }
  }
  return durable ? Placement::kPlaced : Placement::kNotDurable;
}

}  // namespace pelkaro
