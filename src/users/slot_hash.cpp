#include "users/slot_hash.h"

#include "users/user_record.h"

namespace pelkaro {
namespace {

int16_t wrap16(int32_t value) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFF));
}

int32_t signed_byte(uint8_t b) {
  return static_cast<int8_t>(b);
}

bool is_space_class(uint8_t b) {
  return b == ' ' || (b >= 9 && b <= 13);
}

}  // namespace

UserKey hash_key(const uint8_t* rec) {
  UserKey key;
  int length = 0;
  while (length < kUserNameLength && rec[kUserNameAt + length] != 0) {
    key.bytes[length] = rec[kUserNameAt + length];
    ++length;
  }
  // A name of nothing but space-class bytes keeps its first byte.
  while (length > 1 && is_space_class(key.bytes[length - 1])) key.bytes[--length] = 0;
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

std::optional<int16_t> find_free_slot(const UserKey& key, const uint8_t* slot_map,
                                      int16_t slot_count) {
  int16_t value = home_slot(key, slot_count);
  const int16_t step = probe_step(key, slot_count);
  for (int probe = 0; probe < slot_count; ++probe) {
    if (value >= 1 && value <= slot_count && slot_map[value] == kSlotFree) return value;
    value = wrap16(int32_t{value} + step);
    // Wraps at slot_count - 1, so a later value equal to slot_count becomes 0.
    if (value > slot_count - 1) value = wrap16(int32_t{value} - slot_count);
  }
  return std::nullopt;
}

}  // namespace pelkaro
