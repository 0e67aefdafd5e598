// The content hash a placement record keeps of a staged file. The bytes from
// offset 128 on go in blocks of 32, as four little-endian 64-bit words, each
// into a lane of its own (lane = (lane ^ word) * P, every lane starting at
// the FNV offset basis, P the 64-bit FNV prime); then 64-bit FNV-1a, from
// the offset basis, takes the four lanes (each as a byte string, low byte
// first), the bytes behind the last whole block, and the file's first 128
// bytes (the first record). Four lanes keep the processor busy where one
// chain of multiplications would leave it waiting. The first record comes last because a data
// file's successor gets its first record (the message file's HEADER) after its body is written: a
// hash taken while the file is written can then follow the body as it goes and take the first
// record as it stands at the end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_system.h"

namespace pelkaro {

// The bytes that are hashed last.
constexpr int64_t kHashedLastBytes = 128;

// The hash of a file written front to back, with its first record written
// over at any time. A write that is not of that kind (a hole, a write over
// the body already hashed, a truncate) leaves the hash unknown: the caller
// then reads the file back with hash_file.
class ContentHash {
 public:
  ContentHash();
  // A write of `n` bytes at `at`.
  void wrote(int64_t at, const void* data, size_t n);
  // The file cut or lengthened to `length`.
  void truncated(int64_t length);
  // The length and hash of what was written; false when unknown.
  bool value(int64_t* size, uint64_t* hash) const;

 private:
  void body(const uint8_t* data, size_t n);

  std::array<uint8_t, kHashedLastBytes> first_{};
  int64_t first_length_ = 0;  // bytes of the first record written
  int64_t end_ = 0;           // the body hashed up to here
  std::array<uint64_t, 4> lanes_{};
  std::array<uint8_t, 32> pending_{};  // behind the last whole block
  size_t pending_length_ = 0;
  bool known_ = true;
};

// The content hash of the file at `path` and its length, read back; the
// failure, about `path`, when it cannot be read.
Status hash_file(FileSystem& fs, const std::string& path, int64_t* size, uint64_t* hash);

}  // namespace pelkaro
