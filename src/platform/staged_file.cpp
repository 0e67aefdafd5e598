/*
 * Carries one new file from creation to its place over the target, and cleans up if it never gets
 * there. The caller creates it, writes through file(), calls finish(), then place(), which calls
 * bring_beside() unless that was done earlier. Three flags steer the cleanup in release(): owns_
 * for a live object, beside_made_ for a copy to delete, placed_ for files that must stay.
 */
#include "platform/staged_file.h"

#include "platform/host_path.h"
#include "platform/safe_replace.h"

namespace pelkaro {

std::optional<StagedFile> StagedFile::create(FileSystem& fs, const std::string& temp,
                                             const std::string& target, const std::string& beside,
                                             std::string* error) {
  std::unique_ptr<File> file = create_temp_file(fs, temp, error);
  if (!file) return std::nullopt;
  return StagedFile(fs, std::move(file), temp, target, beside);
}

StagedFile::StagedFile(FileSystem& fs, std::unique_ptr<File> file, std::string temp,
                       std::string target, std::string beside)
    : fs_(&fs),
      file_(std::move(file)),
      temp_(std::move(temp)),
      target_(std::move(target)),
      beside_(std::move(beside)) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : fs_(other.fs_),
      file_(std::move(other.file_)),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      beside_(std::move(other.beside_)),
      beside_made_(other.beside_made_),
      placed_(other.placed_),
      owns_(other.owns_) {
  // Both objects may still hold the same paths; this keeps the other's destructor from deleting
  // files that now belong here.
  other.owns_ = false;
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  // Without this test, a self-move would delete its own files in release().
  if (this == &other) return *this;
  release();
  fs_ = other.fs_;
  file_ = std::move(other.file_);
  temp_ = std::move(other.temp_);
  target_ = std::move(other.target_);
  beside_ = std::move(other.beside_);
  beside_made_ = other.beside_made_;
  placed_ = other.placed_;
  owns_ = other.owns_;
  other.owns_ = false;
  return *this;
}

StagedFile::~StagedFile() {
  release();
}

void StagedFile::release() {
  if (!owns_) return;
  owns_ = false;
  if (file_) file_->close();
  if (placed_) return;
  remove_if_there(temp_);
  if (beside_made_) remove_if_there(beside_);
}

void StagedFile::remove_if_there(const std::string& path) {
  if (fs_->exists(path)) fs_->remove(path);
}

bool StagedFile::finish(std::string* error) {
  return finish_written_file(*file_, error);
}

bool StagedFile::bring_beside(std::string* error) {
  if (beside_.empty() || beside_made_) return true;
  // Set before the copy starts, so that release() also deletes a partial copy if copy_file leaves
  // by an exception, such as a failed allocation of its buffer.
  beside_made_ = true;
  if (copy_file(*fs_, temp_, beside_, error)) return true;
  remove_if_there(beside_);
  beside_made_ = false;
  return false;
}

// Expects finish() to have succeeded. A failure before the rename keeps temp_, so place() can be
// called again and makes a fresh copy when one is needed.
StagedFile::Placement StagedFile::place(std::string* error) {
  if (!bring_beside(error)) return Placement::kNotPlaced;
  const std::string& incoming = beside_.empty() ? temp_ : beside_;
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
  // Set as soon as the rename succeeds: whatever fails below, release() must no longer delete by
  // these names.
  placed_ = true;
  // The rename has happened; a failed directory sync leaves the new name in
  // place but perhaps not yet durable, which the caller must still hear of.
  const bool durable = fs_->sync_directory(directory_of(target_), error);
  if (!beside_.empty()) {
    std::string remove_error;
    if (!fs_->remove(temp_, &remove_error)) {
      // A failed sync came first, so its reason is the one kept in *error.
      if (durable && error) *error = "cannot delete " + temp_ + ": " + remove_error;
      return Placement::kNotDurable;
    }
  }
  return durable ? Placement::kPlaced : Placement::kNotDurable;
}

}  // namespace pelkaro
