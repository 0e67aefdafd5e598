// A fresh directory under /tmp for a test on the real disk, removed with
// everything in it when the test's scope ends, however it ends (a failed
// ASSERT returns early; the directory still goes).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace pelkaro {

class ScratchDirectory {
 public:
  ScratchDirectory() : path(made_directory()) {}
  ~ScratchDirectory() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  // The directory; empty when none could be made.
  const std::filesystem::path path;
  // A name in the directory, as a string.
  std::string operator/(const std::string& name) const { return (path / name).string(); }

 private:
  static std::filesystem::path made_directory() {
    char name[] = "/tmp/pelkaro_test_XXXXXX";
    const char* made = mkdtemp(name);
    return made ? std::filesystem::path(made) : std::filesystem::path();
  }
};

}  // namespace pelkaro
