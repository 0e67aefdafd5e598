#include "users/slot_hash.h"

#include <cstring>

#include "base/sixteen_bit.h"
#include "users/user_record.h"

namespace pelkaro {
namespace {

int32_t signed_byte(uint8_t b) {
  return static_cast<int8_t>(b);
}

constexpr uint64_t kEightBlanks = 0x2020202020202020ull;

bool is_space_class(uint8_t b) {
  return b == ' ' || (b >= 9 && b <= 13);
}

}  // namespace

UserKey hash_key(const uint8_t* rec) {
  UserKey key;
  const uint8_t* name = rec + kUserNameAt;
  const void* nul = std::memchr(name, 0, kUserNameLength);
  int length = nul ? static_cast<int>(static_cast<const uint8_t*>(nul) - name) : kUserNameLength;
  // All 31 bytes in one fixed-size copy; the bytes after the key are cleared below.
  std::memcpy(key.bytes.data(), name, kUserNameLength);
  // Trailing blanks eight at a time first: names are blank-filled.
  auto eight_blanks_before = [&key](int end) {
    uint64_t eight = 0;
    std::memcpy(&eight, &key.bytes[size_t(end) - 8], 8);
    return eight == kEightBlanks;
  };
  while (length > 8 && eight_blanks_before(length)) length -= 8;
  // A name of nothing but space-class bytes keeps its first byte.
  while (length > 1 && is_space_class(key.bytes[length - 1])) --length;
  std::memset(key.bytes.data() + length, 0, key.bytes.size() - size_t(length));
  key.length = length;
  return key;
}

int16_t home_slot(const UserKey& key, int16_t slot_count) {
  // A record that is no user has an empty key; it hashes as the one byte 0.
  int last = key.length > 0 ? key.length - 1 : 0;
  int32_t c0 = signed_byte(key.bytes[0]);
  int32_t cm = signed_byte(key.bytes[last / 2]);
  int32_t cl = signed_byte(key.bytes[last]);
  // At most 111 * 127 in size: the sum always fits 16 bits.
  int16_t h = wrap16(100 * c0 + 10 * cm + cl);
  return wrap16(h % slot_count + 1);  // C++ remainder truncates, keeping the sign
}

int16_t probe_step(const UserKey& key, int16_t slot_count) {
  int32_t c1 = signed_byte(key.bytes[1]);  // the terminating 0 for a one-byte key
  return wrap16((10 * c1 + 7) % slot_count);
}

// For a value outside 1 .. slot_count: how many of the probes after it also
// fall outside and are reached by the same plain move, so that they can be
// stepped over at once. `*stride` receives that move.
//  - At 0 and below with a negative step the values fall by the step until
//    the next one would pass -32768 and wrap.
//  - At 0 and below with a positive step they rise by the step up to 0.
//  - Above slot_count (only reached after such a wrap, with a negative step)
//    every move adds the step and takes slot_count off: the values fall by
//    slot_count - step while they stay above slot_count.
int32_t failing_probes_after(int16_t value, int16_t step, int16_t slot_count, int32_t* stride) {
  *stride = step;
  if (value <= 0 && step < 0) return (int32_t{value} + 32768) / -int32_t{step};
  if (value <= 0 && step > 0) return -int32_t{value} / step;
  if (value > slot_count && step < 0) {
    *stride = int32_t{step} - slot_count;
    return (int32_t{value} - slot_count - 1) / -*stride;
  }
  return 0;
}

std::optional<int16_t> find_free_slot(const UserKey& key, const uint8_t* slot_map,
                                      int16_t slot_count) {
  const int16_t home = home_slot(key, slot_count);
  const int16_t step = probe_step(key, slot_count);
  // A step of 0 tests the home slot and then the same value, or 0 after
  // slot_count: nothing but the home slot can ever be free.
  if (step == 0) {
    if (home >= 1 && home <= slot_count && slot_map[home] == kSlotFree) return home;
    return std::nullopt;
  }
  int16_t value = home;
  int32_t probes_left = slot_count;
  while (probes_left > 0) {
    if (value >= 1 && value <= slot_count) {
      if (slot_map[value] == kSlotFree) return value;
      --probes_left;
      value = next_probe(value, step, slot_count);
      continue;
    }
    // A stretch of values that fail without a map test is counted at once.
    int32_t stride = 0;
    int32_t skipped = failing_probes_after(value, step, slot_count, &stride);
    if (skipped + 1 >= probes_left) return std::nullopt;
    probes_left -= skipped + 1;
    value = next_probe(wrap16(int32_t{value} + skipped * stride), step, slot_count);
  }
  return std::nullopt;
}

}  // namespace pelkaro
