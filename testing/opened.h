// The file at a path opened in a given mode, or null when it cannot be
// opened: for tests that set up or look at files and check only the handle.
// The reason of a failure is what a test of the open itself checks, through
// FileSystem::open.
#pragma once

#include <memory>
#include <string>

#include "platform/file_system.h"

namespace pelkaro {

inline std::unique_ptr<File> opened(FileSystem& fs, const std::string& path, OpenMode mode) {
  std::unique_ptr<File> file;
  if (!fs.open(path, mode, &file).ok()) return nullptr;
  return file;
}

}  // namespace pelkaro
