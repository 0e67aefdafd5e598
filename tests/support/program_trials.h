// Small pieces for the tests that run the real program on a conference in a
// directory of their own: the directory, its files before and after, the
// program's output, whether the build is under AddressSanitizer.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/disk_files.h"
#include "support/scratch_directory.h"

// 1 in a build with AddressSanitizer, whose own reservations make a limit
// on the address space meaningless, else 0.
#if defined(__SANITIZE_ADDRESS__)
#define PELKARO_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELKARO_UNDER_ASAN 1
#endif
#endif
#ifndef PELKARO_UNDER_ASAN
#define PELKARO_UNDER_ASAN 0
#endif

namespace pelkaro {

using ScratchDir = ScratchDirectory;

// The files of a directory by name, with their bytes.
using DirFiles = std::map<std::string, std::vector<uint8_t>>;

inline DirFiles files_in(const std::filesystem::path& dir) {
  DirFiles files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    files[entry.path().filename().string()] = read_bytes(entry.path());
  }
  return files;
}

// Makes `dir` hold exactly `files`.
inline void lay_out(const std::filesystem::path& dir, const DirFiles& files) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (const auto& [name, bytes] : files) write_bytes(dir / name, bytes);
}

inline std::string text_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace pelkaro
