// Where a user lives in the users file: the name's key, its home slot, the
// probe step and the probe sequence over the slot map. The host finds a user
// by walking exactly this sequence, so a rebuilt file must place every user on
// it: one slot off and the user can no longer log on.
//
// All slot arithmetic is 16-bit signed with explicit wraps; name bytes count
// as signed 8-bit values, so bytes 128 to 255 are -128 to -1.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/sixteen_bit.h"

namespace pelkaro {

// The key of a user record: its name up to the first NUL (at most 31 bytes),
// trailing blanks, tabs, line feeds, vertical tabs, form feeds and carriage
// returns removed. Trimming never removes the first byte, so a user's key is
// at least one byte long. bytes[length] is always 0.
struct UserKey {
  std::array<uint8_t, 32> bytes{};
  int length = 0;
};

// Only meaningful for records that are users (byte 0 neither blank nor NUL).
UserKey hash_key(const uint8_t* rec);

// The first value of the probe sequence: (100 * c0 + 10 * cm + cl) rem
// slot_count + 1, the remainder keeping the sign. slot_count >= 1.
int16_t home_slot(const UserKey& key, int16_t slot_count);

// The distance between probes: (10 * c1 + 7) rem slot_count; c1 is the second
// key byte, 0 for a one-byte key. slot_count >= 1.
int16_t probe_step(const UserKey& key, int16_t slot_count);

// One probe's move from `value` to the next value of the sequence: the step
// added in 16 bits, slot_count taken off once when the sum is above
// slot_count - 1, so that a later value equal to slot_count becomes 0.
// Inline: every walk over the slot map makes it once per probe.
inline int16_t next_probe(int16_t value, int16_t step, int16_t slot_count) {
  int16_t next = wrap16(int32_t{value} + step);
  if (next > slot_count - 1) next = wrap16(int32_t{next} - slot_count);
  return next;
}

// For a value outside 1 .. slot_count: how many of the probes right after it
// also fall outside 1 .. slot_count and are reached by one and the same move,
// which `*stride` receives, so that a walk can step over them at once:
// value + n * stride for n up to the count are those values.
int32_t failing_probes_after(int16_t value, int16_t step, int16_t slot_count, int32_t* stride);

// Walks at most slot_count probes from the home slot and returns the first
// value that lies in 1 .. slot_count and is free in `slot_map`; no value when
// every probe fails (the file is too full for this user). A value outside
// 1 .. slot_count uses up a probe without looking at the map. slot_count >= 1
// and below the slot map's size.
std::optional<int16_t> find_free_slot(const UserKey& key, const uint8_t* slot_map,
                                      int16_t slot_count);

}  // namespace pelkaro
