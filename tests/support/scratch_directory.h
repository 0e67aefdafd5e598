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
    if (made()) std::filesystem::remove_all(path, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  // The directory. When none could be made (a full disk) it is a path that
  // does not exist, so that a test fails instead of writing elsewhere.
  const std::filesystem::path path;
  bool made() const { return path != kNotMade; }
  // A name in the directory, as a string.
  std::string operator/(const std::string& name) const { return (path / name).string(); }

 private:
  static constexpr const char* kNotMade = "/nonexistent/pelkaro_test";
  static std::filesystem::path made_directory() {
    char name[] = "/tmp/pelkaro_test_XXXXXX";
    const char* made = mkdtemp(name);
    return std::filesystem::path(made ? made : kNotMade);
  }
};

}  // namespace pelkaro
