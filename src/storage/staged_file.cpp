#include "storage/staged_file.h"

#include "platform/host_path.h"
#include "platform/want_of_memory.h"
#include "storage/data_file_lock.h"
#include "storage/dry_run_file_system.h"
#include "storage/safe_replace.h"

namespace pelkaro {
namespace {

MadeStagedFile failed(const Status& failure) {
  MadeStagedFile made;
  made.status =
      failure.reason().empty() ? Status(failure.kind(), failure.file(), "failure") : failure;
  return made;
}

bool same_file(const std::optional<FileIdentity>& a, const std::optional<FileIdentity>& b) {
  return a && b && a->same_file(*b);
}

// The staged file as the phase writes it: every call goes on to the file
// itself, and the writes are followed by the content hash as they go.
class HashedFile : public File {
 public:
  HashedFile(std::unique_ptr<File> inner, ContentHash& hash, bool& synced)
      : inner_(std::move(inner)), hash_(hash), synced_(synced) {}

  size_t read(void* buf, size_t n) override {
    const size_t got = inner_->read(buf, n);
    at_ += static_cast<int64_t>(got);
    return took(got);
  }
  void write(const void* buf, size_t n) override {
    hash_.wrote(at_, buf, n);
    synced_ = false;
    inner_->write(buf, n);
    at_ += static_cast<int64_t>(n);
    took(0);
  }
  void seek(int64_t offset) override {
    inner_->seek(offset);
    at_ = offset;
    took(0);
  }
  int64_t tell() const override { return inner_->tell(); }
  int64_t size() override { return took(inner_->size()); }
  void sync() override {
    inner_->sync();
    synced_ = took(inner_->ok());
  }
  void truncate(int64_t length) override {
    hash_.truncated(length);
    synced_ = false;
    inner_->truncate(length);
    took(0);
  }
  void close() override {
    inner_->close();
    took(0);
  }
  Status try_lock() override { return took(inner_->try_lock()); }
  std::optional<FileIdentity> identity() override { return took(inner_->identity()); }

 private:
  // Passes `value` on, with a failure of the file itself recorded here too.
  template <typename T>
  T took(T value) {
    if (!inner_->ok()) fail(inner_->status());
    return value;
  }

  std::unique_ptr<File> inner_;
  ContentHash& hash_;
  bool& synced_;
  int64_t at_ = 0;
};

}  // namespace

void give_owner_of(FileSystem& fs, File& file, const std::string& path, const std::string& model) {
  uint32_t user, group, now_user, now_group;
  if (!fs.get_owner(model, &user, &group) || !fs.get_owner(path, &now_user, &now_group)) return;
  if (user == now_user && group == now_group) return;
  // Changed by name: only while the name still refers to the file this run
  // holds, never to whatever was put there in its place.
  // A run that may not set them leaves them as they are (see above).
  if (same_file(file.identity(), fs.identity(path))) (void)fs.set_owner(path, user, group);
}

namespace {

// What one step of making the staged file leads to: another try, the next
// step, or the end, with `made` telling it.
enum class Turn { kAgain, kOn, kStop };

Turn stop(MadeStagedFile& made, MadeStagedFile why) {
  made = std::move(why);
  return Turn::kStop;
}

// A file already at the temporary name: left by a run that died, or the
// file of a live run; the lock tells. kOn when the name is free.
Turn clear_the_name(FileSystem& fs, Clock& clock, const std::string& temp, int& waited,
                    MadeStagedFile& made) {
  if (!fs.exists(temp)) return Turn::kOn;
  std::unique_ptr<File> old;
  if (!fs.open(temp, OpenMode::kReadWrite, &old).ok()) {
    // A link to nowhere, or no file at all: never followed, only deleted.
    // Gone by itself meanwhile (the run that held it has placed or
    // deleted it): the name is free, nothing to delete.
    const Status removed = fs.remove(temp);
    if (!removed.ok() && fs.exists(temp)) return stop(made, failed(removed));
    return Turn::kAgain;
  }
  const Status locked = old->try_lock();
  if (locked.is(Status::Kind::kInUse)) {
    old.reset();
    if (waited >= kLockWaitMs) {
      MadeStagedFile in_use;
      in_use.status = Status::in_use(temp);
      return stop(made, std::move(in_use));
    }
    clock.sleep_ms(kLockPollMs);
    waited += kLockPollMs;
    return Turn::kAgain;
  }
  if (!locked.ok()) return stop(made, failed(locked.about(temp)));
  // Stale: deleted while locked, if the name still refers to it.
  if (same_file(old->identity(), fs.identity(temp))) {
    const Status removed = fs.remove(temp);
    if (!removed.ok()) return stop(made, failed(removed));
  }
  return Turn::kAgain;
}

// The new file at the free temporary name, made and locked; kAgain when
// another run got in the way.
Turn make_locked(FileSystem& fs, const std::string& temp, std::unique_ptr<File>& file,
                 MadeStagedFile& made) {
  const Status opened = fs.open(temp, OpenMode::kCreateNew, &file);
  if (!opened.ok()) {
    if (fs.exists(temp)) return Turn::kAgain;  // another run made it first
    return stop(made, failed(opened));
  }
  const Status locked = file->try_lock();
  // Held: another run took the new file for a stale one: start again.
  if (locked.is(Status::Kind::kInUse)) return Turn::kAgain;
  if (!locked.ok()) return stop(made, failed(locked.about(temp)));
  if (!same_file(file->identity(), fs.identity(temp))) return Turn::kAgain;  // deleted meanwhile
  return Turn::kOn;
}

}  // namespace

MadeStagedFile StagedFile::create(FileSystem& fs, Clock& clock, const std::string& temp,
                                  const std::string& target, const std::string& beside) {
  int waited = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    MadeStagedFile made;
    std::unique_ptr<File> file;
    Turn turn = clear_the_name(fs, clock, temp, waited, made);
    if (turn == Turn::kOn) turn = make_locked(fs, temp, file, made);
    if (turn == Turn::kStop) return made;
    if (turn == Turn::kAgain) continue;
    // In the target's directory it is the board's from the start, so that
    // one left by a run that died is too. One in a work directory stays the
    // run's own: handed to the board's user there, that user could put
    // another file at its name before it is copied beside the target.
    if (beside.empty()) give_owner_of(fs, *file, temp, target);
    made.status = Status();
    made.file.reset(new StagedFile(fs, std::move(file), temp, target, beside));
    return made;
  }
  return failed(Status::io_error(temp, "the temporary name keeps changing"));
}

StagedFile::StagedFile(FileSystem& fs, std::unique_ptr<File> file, std::string temp,
                       std::string target, std::string beside)
    : fs_(&fs),
      file_(std::move(file)),
      temp_(std::move(temp)),
      target_(std::move(target)),
      beside_(std::move(beside)) {
  file_ = std::make_unique<HashedFile>(std::move(file_), hash_, synced_);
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
  // A way out (a failure, a drop): a temporary name that stays is a stale
  // one, which the next run that stages there deletes first.
  if (fs_->exists(path)) (void)fs_->remove(path);
}

Status StagedFile::finish() {
  file_->sync();
  synced_ = synced_ && file_->ok();
  return file_->status().about(temp_);
}

Status StagedFile::content(int64_t* size, uint64_t* hash) {
  // The file as this run wrote it, when the file system agrees on its length
  // (nobody else lengthened or cut it); else as it reads now.
  const std::optional<FileIdentity> now = file_->identity();
  if (hash_.value(size, hash) && now && now->size == *size) return Status();
  return hash_file(*fs_, incoming(), size, hash);
}

Status StagedFile::bring_beside() {
  if (beside_.empty() || beside_made_) return Status();
  // The copy reads the temporary file by its name: only while the name is
  // still the file this run wrote.
  if (!same_file(file_->identity(), fs_->identity(temp_))) {
    return Status::changed(temp_, "the temporary file " + temp_ + " was replaced");
  }
  beside_made_ = true;
  // A dry run keeps no copy of the bytes it wrote to read them back: its
  // file system makes the copy from what it keeps.
  DryRunFileSystem* dry = dynamic_cast<DryRunFileSystem*>(fs_);
  Status copied = dry && dry->made_by_run(temp_) ? dry->copy_made_file(temp_, beside_)
                                                 : copy_file(*fs_, temp_, beside_);
  // The copy becomes the data file: it is locked like the temporary file.
  if (copied.ok()) copied = fs_->open(beside_, OpenMode::kRead, &beside_lock_);
  if (copied.ok()) {
    if (beside_lock_->try_lock().ok()) {
      give_owner_of(*fs_, *beside_lock_, beside_, target_);
      if (const std::optional<FileIdentity> id = beside_lock_->identity()) {
        own_temporary_file(beside_, *id);
      }
      return Status();
    }
    copied = Status::io_error(beside_, "the copy " + beside_ + " cannot be locked");
  }
  beside_lock_.reset();
  remove_if_there(beside_);
  beside_made_ = false;
  return copied;
}

StagedFile::Placement StagedFile::prepare(Status* failure) {
  Status ignored;
  Status& failed = failure ? *failure : ignored;
  const std::optional<FileIdentity> now = fs_->identity(target_);
  if (expected_target_ && (!now || *now != *expected_target_)) return Placement::kTargetChanged;
  target_links_ = now ? now->links : 1;
  if (!same_file(file_->identity(), fs_->identity(temp_))) {
    failed = Status::changed(temp_, "the temporary file " + temp_ + " was replaced");
    return Placement::kNotPlaced;
  }
  if (!(failed = bring_beside()).ok()) return Placement::kNotPlaced;
  // A copy from a work directory takes time: the target is checked again
  // once it is made, so that a change to it meanwhile is not placed over.
  if (!beside_.empty() && expected_target_ && fs_->identity(target_) != expected_target_) {
    drop_beside();
    return Placement::kTargetChanged;
  }
  // The new file keeps the old one's owner and group where the run may set
  // them (a run as root must not take the board's files from it), also when
  // the target changed hands since the staged file was made.
  // Owner, mode and rename go by name: only while the name is still the file
  // this run holds.
  File& held = beside_.empty() ? *file_ : *beside_lock_;
  if (!same_file(held.identity(), fs_->identity(incoming()))) {
    failed = Status::changed(incoming(), "the file " + incoming() + " was replaced");
    beside_made_ = false;  // not this run's copy any more: left where it is
    return Placement::kNotPlaced;
  }
  give_owner_of(*fs_, held, incoming(), target_);
  uint32_t mode;
  if (fs_->get_permissions(target_, &mode) &&
      !(failed = fs_->set_permissions(incoming(), mode)).ok()) {
    drop_beside();
    return Placement::kNotPlaced;
  }
  return Placement::kPlaced;
}

void StagedFile::drop_beside() {
  if (!beside_made_) return;
  // Not placed, and the failure that drops it is what the caller hears of;
  // a copy that stays is a stale name the next staging deletes first.
  (void)fs_->remove(beside_);
  beside_made_ = false;
}

Status StagedFile::rename_over_target() {
  const Status renamed = fs_->rename(incoming(), target_);
  if (!renamed.ok()) {
    drop_beside();
    return renamed;
  }
  placed_ = true;
  disown_temporary_file(incoming());
  return Status();
}

Status StagedFile::tidy() {
  if (beside_.empty()) return Status();
  const Status removed = fs_->remove(temp_);
  if (removed.ok()) return removed;
  return Status(removed.kind(), temp_, "cannot delete " + temp_ + ": " + removed.reason());
}

StagedFile::Placement StagedFile::place(Status* failure) {
  Status ignored;
  Status& failed = failure ? *failure : ignored;
  const Placement ready = prepare(&failed);
  if (ready != Placement::kPlaced) return ready;
  if (!(failed = rename_over_target()).ok()) return Placement::kNotPlaced;
  // The rename has happened; a failed directory sync leaves the new name in
  // place but perhaps not yet durable, which the caller must still hear of.
  failed = fs_->sync_directory(directory_of(target_));
  const Status tidied = tidy();
  if (failed.ok() && !tidied.ok()) failed = tidied;
  return failed.ok() ? Placement::kPlaced : Placement::kNotDurable;
}

}  // namespace pelkaro
