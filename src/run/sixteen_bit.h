// The 16-bit signed arithmetic of the program's records and counts: record
// numbers, message numbers, day numbers, slot values. A result beyond
// -32768...32767 wraps to the other end, the way the host's own 16-bit
// arithmetic does, and every wrap goes through here so that it is explicit.
#pragma once

#include <cstdint>

namespace pelkaro {

inline int16_t wrap16(int32_t value) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFF));
}

inline int16_t add16(int16_t value, int32_t delta) {
  return wrap16(int32_t{value} + delta);
}

}  // namespace pelkaro
