/*
 * Hashes a byte vector in one pass, with unsigned products that wrap at 64 bits.
 */
#include "support/reference_hash.h"

#include <cstddef>

namespace pelkaro {

uint64_t reference_hash(const std::vector<uint8_t>& file) {
  const uint64_t basis = 14695981039346656037ull, prime = 1099511628211ull;
  uint64_t lanes[4] = {basis, basis, basis, basis};
  size_t at = 128;
  // The size is tested first because size() - 32 would wrap for a shorter file. With 200 bytes,
  // blocks start at 128 and 160, leaving 192 to 199 for the tail.
  for (; file.size() >= 32 && at <= file.size() - 32; at += 32) {
    for (size_t k = 0; k < 4; ++k) {
      uint64_t word = 0;
      for (size_t i = 0; i < 8; ++i) word |= uint64_t{file[at + 8 * k + i]} << (8 * i);
      lanes[k] = (lanes[k] ^ word) * prime;
    }
  }
  uint64_t h = basis;
  auto add = [&h, prime](uint8_t b) { h = (h ^ b) * prime; };
  for (uint64_t lane : lanes) {
    for (size_t i = 0; i < 8; ++i) add(static_cast<uint8_t>(lane >> (8 * i)));
  }
  for (; at < file.size(); ++at) add(file[at]);
  for (size_t i = 0; i < file.size() && i < 128; ++i) add(file[i]);
  return h;
}

}  // namespace pelkaro
