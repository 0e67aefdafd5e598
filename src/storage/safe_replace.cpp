/*
 * Copies a file in 64 KiB chunks between an exclusive creation and a checked sync and close, two
 * steps that other writers also call directly.
 */
#include "storage/safe_replace.h"

#include <vector>

namespace pelkaro {

Status copy_file(FileSystem& fs, const std::string& from, const std::string& to) {
  std::unique_ptr<File> in, out;
  Status done = fs.open(from, OpenMode::kRead, &in);
  if (!done.ok()) return done;
  if (!(done = create_temp_file(fs, to, &out)).ok()) return done;
  std::vector<uint8_t> chunk(1 << 16);
  for (;;) {
    size_t got = in->read(chunk.data(), chunk.size());
    // Zero is the end of the file or a failed read; in->ok() below tells which.
    if (got == 0) break;
    out->write(chunk.data(), got);
    if (!out->ok()) break;
  }
  in->close();
  if (!in->ok()) {
    const Status read = in->status();
    out->close();
    return Status(read.kind(), from, "reading " + from + ": " + read.reason());
  }
  return finish_written_file(*out).about(to);
}

Status create_temp_file(FileSystem& fs, const std::string& path, std::unique_ptr<File>* file) {
  file->reset();
  if (fs.exists(path)) {
    const Status removed = fs.remove(path);
    if (!removed.ok()) return removed;
  }
  return fs.open(path, OpenMode::kCreateNew, file);
}

Status finish_written_file(File& file) {
  // No check between the calls: the file keeps its first failure, so an earlier failed write is
  // still returned after the close.
  file.sync();
  file.close();
  return file.status();
}

}  // namespace pelkaro
