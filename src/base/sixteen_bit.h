// The 16-bit signed arithmetic of the program's records and counts: record
// numbers, message numbers, day numbers, slot values. A result beyond
// -32768...32767 wraps to the other end, the way the host's own 16-bit
// arithmetic does, and every wrap goes through here so that it is explicit.
// The binary 16-bit fields of the records (a user's security level and
// last-read pointer, the HEADER record's join level) are little-endian, low
// byte first, and are read and written only through here too.
#pragma once

#include <cstdint>

namespace pelkaro {

inline int16_t wrap16(int32_t value) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFF));
}

inline int16_t add16(int16_t value, int32_t delta) {
  return wrap16(int32_t{value} + delta);
}

// The signed 16-bit value stored low byte first at `at`.
inline int16_t read_le16(const uint8_t* at) {
  return wrap16(at[0] | (at[1] << 8));
}

// Stores `value` low byte first at `at`.
inline void write_le16(uint8_t* at, int16_t value) {
  const uint16_t bits = static_cast<uint16_t>(value);
  at[0] = static_cast<uint8_t>(bits & 0xFF);
  at[1] = static_cast<uint8_t>(bits >> 8);
}

}  // namespace pelkaro
