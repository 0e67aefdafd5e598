#include "storage/safe_replace.h"

#include <vector>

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

}  // namespace pelkaro
