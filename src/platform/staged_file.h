// A data file's successor: written under a temporary name and put in the
// data file's place only when asked, so that the data file's path holds, at
// every instant, either the complete old file or the complete new one.
//
// The staged file owns its temporary file, and the copy beside the target
// when it lies in a work directory: whatever way the phase that made it ends
// (a failure, an early end of the program, a result that is dropped), the
// destructor deletes both unless the file was placed. A run therefore never
// leaves a temporary file of its own behind.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/file_system.h"

namespace pelkaro {

class StagedFile {
 public:
  enum class Placement {
    kPlaced,      // the target is the new file, durably
    kNotDurable,  // the target is the new file, but a later step (the
                  // directory sync, deleting the work-directory copy) failed
    kNotPlaced,   // the target is as it was
  };

  // Creates the temporary file `temp` for reading and writing (a file left
  // there by an earlier run is deleted first; the creation is exclusive and
  // never follows a link). `beside` is empty when `temp` lies in the
  // target's directory; otherwise it names a new file there that the
  // finished file is copied to, so that only a rename is left for the
  // placing. No value (and the reason in *error) when the file cannot be made.
  static std::optional<StagedFile> create(FileSystem& fs, const std::string& temp,
                                          const std::string& target, const std::string& beside,
                                          std::string* error = nullptr);

  StagedFile(StagedFile&& other) noexcept;
  // Deletes this one's files (unless placed), then takes the other's.
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // The open temporary file, until finish().
  File& file() { return *file_; }
  // The temporary file's host path, for opening it again once finished.
  const std::string& path() const { return temp_; }

  // Makes the written file durable and closes it. Returns whether the file
  // saw no failure from its creation to here; *error says what failed first.
  bool finish(std::string* error = nullptr);

  // Copies the finished file beside the target (nothing to do when it lies
  // there already). False (and the reason in *error) when the copy failed;
  // a half-made copy is deleted.
  bool bring_beside(std::string* error = nullptr);

  // Puts the finished file in the target's place: beside it first when
  // needed, then the target's permission bits, a rename over the target
  // (never deleting it first) and a sync of the directory; a copy from a
  // work directory then deletes the temporary file there.
  Placement place(std::string* error = nullptr);

 private:
  StagedFile(FileSystem& fs, std::unique_ptr<File> file, std::string temp, std::string target,
             std::string beside);
  void remove_if_there(const std::string& path);
  // What the destructor does: closes the file and, unless placed, deletes it.
  void release();

  FileSystem* fs_;
  std::unique_ptr<File> file_;
  std::string temp_;
  std::string target_;
  std::string beside_;
  bool beside_made_ = false;
  bool placed_ = false;
  bool owns_ = true;  // false once moved from
};

}  // namespace pelkaro
