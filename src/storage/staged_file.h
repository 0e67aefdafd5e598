// A data file's successor: written under a temporary name and put in the
// data file's place only when asked, so that the data file's path holds, at
// every instant, either the complete old file or the complete new one.
//
// The staged file owns its temporary file, and the copy beside the target
// when it lies in a work directory: whatever way the phase that made it ends
// (a failure, an early end of the program, a result that is dropped), the
// destructor deletes both unless the file was placed. A run therefore never
// leaves a temporary file of its own behind.
//
// The temporary file is locked from its creation on, so that another run
// that meets the name (two conferences sharing a work directory) sees that
// a live run owns it: it waits, or refuses, and never deletes it. Only a
// temporary file that no run holds is stale and deleted. The lock is held
// while the staged file lives, also once it has taken the data file's place.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/want_of_memory.h"
#include "storage/content_hash.h"

namespace pelkaro {

class StagedFile;

// Gives `path`, a file this run has just made and holds open as `file`, the
// owner and group of the file `model` where the run may set them: a run as
// root must not leave the board files that the board's own user cannot use.
// Nothing changes when they are the same already, when the run may not set
// them, or when `path` no longer refers to `file`.
void give_owner_of(FileSystem& fs, File& file, const std::string& path, const std::string& model);

// Ok with the file, kInUse (a live run holds the temporary name for longer
// than the wait), or the failure that stopped the making.
struct MadeStagedFile {
  Status status = Status::io_error({}, "not made");
  std::unique_ptr<StagedFile> file;
};

class StagedFile {
 public:
  enum class Placement {
    kPlaced,         // the target is the new file, durably
    kNotDurable,     // the target is the new file, but a later step (the
                     // directory sync, deleting the work-directory copy) failed
    kNotPlaced,      // the target is as it was
    kTargetChanged,  // the target is no longer the file that was read: left as it is
  };

  // Creates the temporary file `temp` for reading and writing and locks it.
  // A file there that no run holds (left by a run that died) is deleted
  // first; one that a live run holds is waited for, up to kLockWaitMs, and
  // then refused (kInUse). The creation is exclusive and never follows a
  // link. `beside` is empty when `temp` lies in the target's directory;
  // otherwise it names a new file there that the finished file is copied
  // to, so that only a rename is left for the placing. The file that takes
  // the target's place (the temporary file beside the target, or the copy)
  // has the target's owner and group from its creation on.
  static MadeStagedFile create(FileSystem& fs, Clock& clock, const std::string& temp,
                               const std::string& target, const std::string& beside);

  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // The open temporary file. Its writes are followed by the content hash.
  File& file() { return *file_; }
  // The temporary file's host path, for opening it once more.
  const std::string& path() const { return temp_; }
  // The file that the placing renames over the target: the copy beside the
  // target once made, else the temporary file itself.
  const std::string& incoming() const { return beside_.empty() ? temp_ : beside_; }
  const std::string& target() const { return target_; }
  // Leaves the file that is to be placed where it is when the staged file
  // goes: a record of the placement names it, for the next run to finish.
  void keep_for_recovery() {
    kept_ = true;
    disown_temporary_file(incoming());
  }

  // The target must still be this file when the staged file is placed (the
  // lost-update guard: a board that wrote to it meanwhile).
  void expect_target(const FileIdentity& target) { expected_target_ = target; }
  // The target as it was read, when expected.
  const std::optional<FileIdentity>& expected_target() const { return expected_target_; }

  // Makes the written file durable. Ok when the file saw no failure from
  // its creation to here, else the first failure. The file stays open, and
  // locked.
  Status finish();

  // The length and content hash (content_hash.h) of the file that is to be
  // placed: as it was written, without reading it back, when every write
  // went front to back (the first record written over at any time) and the
  // file's length is still the one written; else read back. The failure
  // when it cannot be read.
  Status content(int64_t* size, uint64_t* hash);

  // Copies the finished file beside the target (nothing to do when it lies
  // there already). The failure when the copy failed; a half-made copy is
  // deleted.
  Status bring_beside();

  // Puts the finished file in the target's place: first it checks that the
  // target is still the file expected and the temporary name still this
  // file; then beside it when needed, the target's owner, group and
  // permission bits, a rename over the target (never deleting it first) and
  // a sync of the directory; a copy from a work directory then deletes the
  // temporary file there. *failure (when given) says why for kNotPlaced and
  // kNotDurable.
  Placement place(Status* failure = nullptr);

  // place() in its steps, for a commit of more than one file (commit.h):
  // the checks, the copy beside the target and its owner and permissions
  // (kPlaced: ready for the rename; *failure says why for kNotPlaced); the
  // rename (a failure: the target is as it was); and, once the target's
  // directory is synced, the deletion of the temporary file in a work
  // directory (a failure: it stays).
  Placement prepare(Status* failure = nullptr);
  Status rename_over_target();
  Status tidy();
  // Whether the file was synced since its last write.
  bool synced() const { return synced_; }
  // The names the target had when it was placed over: beyond 1, hard links
  // that keep the old content.
  uint64_t replaced_links() const {
    return target_links_ > own_links_ ? target_links_ - own_links_ : 1;
  }
  // The target has one more name of the run's own (the generation kept
  // beside it, generation.h): no name that anyone else keeps.
  void count_own_link() { own_links_ = 1; }

 private:
  StagedFile(FileSystem& fs, std::unique_ptr<File> file, std::string temp, std::string target,
             std::string beside);
  void remove_if_there(const std::string& path);
  void drop_beside();

  FileSystem* fs_;
  ContentHash hash_;
  std::unique_ptr<File> file_;         // the temporary file, through the hash
  std::unique_ptr<File> beside_lock_;  // holds the copy beside the target locked
  std::string temp_;
  std::string target_;
  std::string beside_;
  std::optional<FileIdentity> expected_target_;
  bool beside_made_ = false;
  bool placed_ = false;
  bool kept_ = false;
  bool synced_ = false;
  uint64_t target_links_ = 1;
  uint64_t own_links_ = 0;
};

}  // namespace pelkaro
