#include "storage/own_record.h"

#include <memory>

#include "platform/host_path.h"
#include "storage/safe_replace.h"
#include "storage/staged_file.h"

namespace pelkaro {
namespace {

bool is_link(FileSystem& fs, const std::string& path) {
  const std::string dir = fs.real_path(directory_of(path));
  return fs.real_path(path) != in_directory_of(dir + "/-", path);
}

}  // namespace

Status read_own_record(FileSystem& fs, const std::string& path, const std::string& data_file,
                       int64_t max_bytes, std::string* text) {
  if (is_link(fs, path)) return Status::refused(path, "it is a symbolic link");
  std::unique_ptr<File> file;
  const Status opened = fs.open(path, OpenMode::kRead, &file);
  if (!opened.ok()) {
    return Status(opened.kind(), path,
                  "it cannot be read as a regular file (" + opened.reason() + ")");
  }
  uint32_t user, group, owner, owner_group;
  if (!fs.get_owner(path, &user, &group)) return Status::io_error(path, "its owner cannot be had");
  if (fs.get_owner(data_file, &owner, &owner_group) && user != owner && user != 0) {
    return Status::refused(path, "it belongs to user " + std::to_string(user) +
                                     ", not to the message file's owner (" + std::to_string(owner) +
                                     ") or root");
  }
  const int64_t length = file->size();
  if (length > max_bytes) {
    return Status::refused(
        path, "it is " + std::to_string(length) + " bytes long, more than a record can be");
  }
  // One byte more than a record may hold: a file that grew since is told.
  std::string buf(static_cast<size_t>(max_bytes) + 1, '\0');
  size_t got = 0;
  for (size_t n; got < buf.size() && (n = file->read(&buf[got], buf.size() - got)) > 0;) got += n;
  if (!file->ok()) {
    const Status read = file->status();
    return Status(read.kind(), path, "it cannot be read (" + read.reason() + ")");
  }
  if (got > static_cast<size_t>(max_bytes)) {
    return Status::refused(path, "it grew past what a record can be");
  }
  text->assign(buf, 0, got);
  return Status();
}

Status write_own_record(FileSystem& fs, const std::string& path, const std::string& temp_path,
                        const std::string& owner_of, const std::string& bytes) {
  std::unique_ptr<File> file;
  Status done = create_temp_file(fs, temp_path, &file);
  if (!done.ok()) return done;
  // A run as root leaves a record the board's own user can still settle.
  give_owner_of(fs, *file, temp_path, owner_of);
  file->write(bytes.data(), bytes.size());
  done = finish_written_file(*file).about(temp_path);
  if (done.ok()) done = fs.rename(temp_path, path);
  if (!done.ok() && fs.exists(temp_path)) {
    // The record failed already; a temporary file that stays is deleted
    // by the next write of a record, which makes it anew.
    (void)fs.remove(temp_path);
  }
  return done;
}

}  // namespace pelkaro
