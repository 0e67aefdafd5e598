// Would the host's lookup of a user's name find that user again? The host
// walks the name's probe sequence (slot_hash.h) from the home slot: a value
// outside 1 .. slot_count uses up a probe, an empty slot ends the lookup
// with nothing found, a record whose key equals the name ends it with that
// record, and after slot_count probes the lookup gives up.
//
// reach_of_users answers this for every user of a file at once. The probe
// sequence depends on the name only through its home slot and its step, so
// users with one step share their moves from slot to slot: for each step
// the runs of used slots are walked once and each slot labelled with its
// run and its distance in probes along it, and a user's lookup is read off
// the labels. Names crowded onto one probe chain cost no walk per user.
#pragma once

#include <cstdint>
#include <vector>

namespace pelkaro {

struct Reach {
  enum class Kind : uint8_t {
    kNoUser,         // the slot holds no user (empty, or a placeholder)
    kReached,        // the lookup of the name ends at this slot
    kFreeSlotFirst,  // the lookup ends at the empty slot `at` first
    kSameNameFirst,  // the lookup ends at the record in slot `at`, of the same name
    kOutOfProbes,    // slot_count probes pass without reaching this slot or an empty one
  };
  Kind kind = Kind::kNoUser;
  int16_t at = 0;
  bool operator==(const Reach& o) const { return kind == o.kind && at == o.at; }
};

// `records` holds slot_count whole 128-byte user records, slot 1 first;
// 1 <= slot_count < 32767. The answer for every slot (index 0 unused, index
// s for slot s): the lookup of the user in slot s, kNoUser for slots that
// hold no user. With `first_of_name`, also for every user slot the first
// slot that holds a user of the same name (the slot itself for the first or
// only one), 0 for the other slots.
std::vector<Reach> reach_of_users(const uint8_t* records, int16_t slot_count,
                                  std::vector<int16_t>* first_of_name = nullptr);

}  // namespace pelkaro
