#include "storage/content_hash.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace pelkaro {
namespace {

constexpr uint64_t kPrime = 1099511628211ull;

uint64_t fnv(uint64_t h, const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    h ^= data[i];
    h *= kPrime;
  }
  return h;
}

}  // namespace

void ContentHash::wrote(int64_t at, const void* data, size_t n) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (!known_ || n == 0) return;
  if (at < kHashedLastBytes) {
    // Into the first record: kept, and hashed at the end. A hole in front
    // of it is not followed.
    if (at > first_length_) {
      known_ = false;
      return;
    }
    const size_t head = static_cast<size_t>(std::min<int64_t>(kHashedLastBytes - at, n));
    std::memcpy(first_.data() + at, bytes, head);
    first_length_ = std::max<int64_t>(first_length_, at + static_cast<int64_t>(head));
    at += static_cast<int64_t>(head);
    bytes += head;
    n -= head;
    if (n == 0) return;
  }
  // The body only grows at its end, behind a whole first record.
  if (first_length_ < kHashedLastBytes || at != std::max(end_, kHashedLastBytes)) {
    known_ = false;
    return;
  }
  body_ = fnv(body_, bytes, n);
  end_ = at + static_cast<int64_t>(n);
}

void ContentHash::truncated(int64_t length) {
  int64_t size;
  uint64_t hash;
  if (!value(&size, &hash) || size != length) known_ = false;
}

bool ContentHash::value(int64_t* size, uint64_t* hash) const {
  if (!known_) return false;
  *size = std::max(end_, first_length_);
  *hash = fnv(body_, first_.data(), static_cast<size_t>(first_length_));
  return true;
}

bool hash_file(FileSystem& fs, const std::string& path, int64_t* size, uint64_t* hash) {
  std::unique_ptr<File> file = fs.open(path, OpenMode::kRead);
  if (!file) return false;
  std::array<uint8_t, kHashedLastBytes> first{};
  size_t first_length = 0;
  for (size_t n; first_length < first.size() &&
                 (n = file->read(first.data() + first_length, first.size() - first_length)) > 0;) {
    first_length += n;
  }
  uint64_t h = 14695981039346656037ull;
  int64_t total = static_cast<int64_t>(first_length);
  std::vector<uint8_t> chunk(1 << 16);
  for (size_t got; (got = file->read(chunk.data(), chunk.size())) > 0;) {
    h = fnv(h, chunk.data(), got);
    total += static_cast<int64_t>(got);
  }
  if (!file->ok()) return false;
  *size = total;
  *hash = fnv(h, first.data(), first_length);
  return true;
}

}  // namespace pelkaro
