/*
 * Folds bytes into a running content hash as they are written, or as hash_file reads them. wrote
 * splits a write in two: what falls in the first 128 bytes is held raw in first_, and the rest
 * goes through body into the lanes, with less than one block waiting in pending_. value finishes
 * on a copy of that state, so it can be asked midway and writing can go on. Once known_ turns
 * false it stays false.
 */
#include "storage/content_hash.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace pelkaro {
namespace {

constexpr uint64_t kPrime = 1099511628211ull;
constexpr uint64_t kBasis = 14695981039346656037ull;

uint64_t word_at(const uint8_t* p) {
  uint64_t w = 0;
  for (int i = 7; i >= 0; --i) w = (w << 8) | p[i];
  return w;
}

uint64_t fnv(uint64_t h, const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    h ^= data[i];
    h *= kPrime;
  }
  return h;
}

}  // namespace

ContentHash::ContentHash() {
  lanes_.fill(kBasis);
}

void ContentHash::body(const uint8_t* data, size_t n) {
  // A block begun by an earlier call is filled first, or the way the bytes were split into writes
  // would change the hash. With 20 bytes waiting and 50 arriving, 12 complete the block, 32 go
  // through the loop below and 6 wait for the next call.
  if (pending_length_ > 0) {
    const size_t take = std::min(n, pending_.size() - pending_length_);
    std::memcpy(pending_.data() + pending_length_, data, take);
    pending_length_ += take;
    data += take;
    n -= take;
    if (pending_length_ < pending_.size()) return;
    for (size_t k = 0; k < 4; ++k)
      lanes_[k] = (lanes_[k] ^ word_at(pending_.data() + 8 * k)) * kPrime;
    pending_length_ = 0;
  }
  uint64_t a = lanes_[0], b = lanes_[1], c = lanes_[2], d = lanes_[3];
  for (; n >= 32; data += 32, n -= 32) {
    a = (a ^ word_at(data)) * kPrime;
    b = (b ^ word_at(data + 8)) * kPrime;
    c = (c ^ word_at(data + 16)) * kPrime;
    d = (d ^ word_at(data + 24)) * kPrime;
  }
  lanes_ = {a, b, c, d};
  std::memcpy(pending_.data(), data, n);
  pending_length_ = n;
}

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
    // A write of 60 bytes at offset 100 puts 28 here and goes on with 32 at offset 128.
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
  body(bytes, n);
  end_ = at + static_cast<int64_t>(n);
}

void ContentHash::truncated(int64_t length) {
  int64_t size;
  uint64_t hash;
  // The length already reached changes nothing. For any other the hash is given up, since the
  // lanes cannot give bytes back.
  if (!value(&size, &hash) || size != length) known_ = false;
}

bool ContentHash::value(int64_t* size, uint64_t* hash) const {
  if (!known_) return false;
  *size = std::max(end_, first_length_);
  uint64_t h = kBasis;
  for (uint64_t lane : lanes_) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(lane >> (8 * i));
    h = fnv(h, bytes, sizeof bytes);
  }
  h = fnv(h, pending_.data(), pending_length_);
  *hash = fnv(h, first_.data(), static_cast<size_t>(first_length_));
  return true;
}

Status hash_file(FileSystem& fs, const std::string& path, int64_t* size, uint64_t* hash) {
  std::unique_ptr<File> file;
  const Status opened = fs.open(path, OpenMode::kRead, &file);
  if (!opened.ok()) return opened.about(path);
  ContentHash read;
  std::vector<uint8_t> chunk(1 << 16);
  int64_t at = 0;
  for (size_t got; (got = file->read(chunk.data(), chunk.size())) > 0;) {
    read.wrote(at, chunk.data(), got);
    at += static_cast<int64_t>(got);
  }
  // A read of 0 bytes ends the loop at the end of the file and on a failure alike, so the status
  // decides.
  if (!file->ok()) return file->status().about(path);
  // Read front to back, the hash is always known.
  if (!read.value(size, hash)) return Status::io_error(path, "its content hash is not known");
  return Status();
}

}  // namespace pelkaro
