/*
 * Puts a finished file in another's place by renaming over it, then syncs the directory.
 * create_temp_file makes the new file, copy_file fills one, and finish_written_file syncs and
 * closes it; replace_file makes such a copy first when `beside` is given. No state is shared, so
 * the caller must finish `temp` before replace_file runs.
 */
#include "platform/safe_replace.h"

#include <vector>

#include "platform/host_path.h"

namespace pelkaro {
namespace {

void set_error(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

bool copy_file(FileSystem& fs, const std::string& from, const std::string& to, std::string* error) {
  auto in = fs.open(from, OpenMode::kRead, error);
  if (!in) return false;
  auto out = create_temp_file(fs, to, error);
  if (!out) return false;
  std::vector<uint8_t> chunk(1 << 16);
  for (;;) {
    // Zero ends the loop for the end of the file and for a failed read alike; in->ok() below tells
    // them apart. With full reads, 150000 bytes come as 65536, 65536 and 18928, then 0.
    size_t got = in->read(chunk.data(), chunk.size());
    if (got == 0) break;
    out->write(chunk.data(), got);
    if (!out->ok()) break;
  }
  in->close();
  if (!in->ok()) {
    set_error(error, "reading " + from + ": " + in->error());
    out->close();
    return false;
  }
  return finish_written_file(*out, error);
}

std::unique_ptr<File> create_temp_file(FileSystem& fs, const std::string& path,
                                       std::string* error) {
  if (fs.exists(path) && !fs.remove(path, error)) return nullptr;
  return fs.open(path, OpenMode::kCreateNew, error);
}

bool finish_written_file(File& file, std::string* error) {
  file.sync();
  file.close();
  if (file.ok()) return true;
  set_error(error, file.error());
  return false;
}

bool replace_file(FileSystem& fs, const std::string& temp, const std::string& target,
                  const std::string& beside, std::string* error) {
  std::string incoming = temp;
  if (!beside.empty()) {
    if (!copy_file(fs, temp, beside, error)) {
      if (fs.exists(beside)) fs.remove(beside);
      return false;
    }
    incoming = beside;
  }
  uint32_t mode;
  // The mode is used only when get_permissions filled it in, and is set before the rename so that
  // the new file never stands at the target with other bits.
  bool placed = (!fs.get_permissions(target, &mode) || fs.set_permissions(incoming, mode, error)) &&
                fs.rename(incoming, target, error);
  if (!placed) {
    if (!beside.empty()) fs.remove(beside);
    return false;
  }
  // The rename has happened; a failed directory sync leaves the new name in
  // place but perhaps not yet durable, which the caller must still hear of.
  bool durable = fs.sync_directory(directory_of(target), error);
  std::string remove_error;
  if (!beside.empty() && !fs.remove(temp, &remove_error)) {
    // After a failed sync, *error keeps that earlier reason.
    if (durable) set_error(error, "cannot delete " + temp + ": " + remove_error);
    return false;
  }
  return durable;
}

}  // namespace pelkaro
