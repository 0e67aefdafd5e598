// The free slot of a user without walking every used slot of its probe
// sequence again: the same answer as find_free_slot, slot for slot and "too
// full" for "too full", in a time that does not grow with the number of users
// already on the sequence.
//
// The probe sequence depends on the home value and the step, and the step on
// the key's second byte only, so users with the same step share one move from
// value to value. For each step in use the finder keeps a table of jumps over
// the slot values: for a used slot, a value further along the sequence and
// the number of probes up to it, every value in between failing (a used
// slot, or a value outside 1 .. slot_count, which fails without a test).
// A lookup follows the jumps instead of the single moves, and afterwards
// points every used slot it passed straight at where it ended, so that the
// next user on the same stretch crosses it in one jump. Values outside
// 1 .. slot_count are stepped over as find_free_slot steps over them, and
// a jump may lead across them.
//
// The tables are memory from the allocator, one block of at most `budget`
// bytes taken when the finder is made (its pages cost only once touched);
// a step for which no table is left, and a step of 0, use the plain walk.
// A step gets its table only once one of its lookups has passed more than
// `short_walk` used slots: short sequences, the common case with ordinary
// names, are walked plainly and touch no table memory. A table made late is
// as good as one made early: a slot no lookup has passed jumps one move on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/allocator.h"
#include "users/slot_hash.h"

namespace pelkaro {

// Enough for 64 steps at the largest slot count.
constexpr size_t kFreeSlotFinderBudget = 8u << 20;
// Used slots a lookup passes before its step is given a table.
constexpr int kFreeSlotShortWalk = 24;

class FreeSlotFinder {
 public:
  // `slot_map` is the pass's slot map for `slot_count` slots (1 .. 32766).
  // Between lookups slots may turn from free to used, never back: a jump
  // stays true only while the slots it crosses stay used. Takes the tables'
  // memory at once: a budget of 0, or a block that cannot be had, leaves
  // every lookup to the plain walk.
  FreeSlotFinder(Allocator& alloc, const uint8_t* slot_map, int16_t slot_count,
                 size_t budget = kFreeSlotFinderBudget, int short_walk = kFreeSlotShortWalk);

  // What find_free_slot(key, slot_map, slot_count) answers for the slot map
  // as it stands.
  std::optional<int16_t> find(const UserKey& key);

  // Lookups answered by the plain walk: their step had no table (yet).
  int plain_walks() const { return plain_walks_; }
  // Tables held: one per step in use that got memory.
  int tables() const { return table_count_; }

 private:
  struct Jump {
    int16_t to;
    int32_t probes;
  };
  struct Table {
    int16_t step = 0;
    uint8_t* jumps = nullptr;  // per slot value 0 .. slot_count: int16 target, uint16 probes
  };
  static constexpr int kNoTable = -1;
  static constexpr int kNotLooked = -2;

  Table* table_for(uint8_t second_byte, int16_t step);
  // The plain walk from `value` while it passes at most short_walk_ used
  // slots; *walked false when it stopped for passing more.
  std::optional<int16_t> walk_short(int16_t value, int16_t step, bool* walked) const;
  // The probe sequence from `value` on by `step`, jumping over each stretch
  // of used slots by the table: the first free slot, or none when the
  // probes run out.
  std::optional<int16_t> jump_along(Table& table, int16_t value, int16_t step);
  Jump jump(const Table& table, int16_t slot) const;
  void set_jump(Table& table, int16_t slot, int16_t to, int32_t probes);
  int16_t cross_outside(int16_t value, int16_t step, int32_t* probes) const;
  // Points every used slot of the stretch that began at `start` (with
  // `start_left` probes left) straight at `end`, reached with `end_left` left.
  void close_stretch(Table& table, int16_t start, int32_t start_left, int16_t end,
                     int32_t end_left);

  const uint8_t* slot_map_;
  const int16_t slot_count_;
  const size_t table_bytes_;
  const int short_walk_;
  Buffer block_;  // the tables, one after the other
  int tables_in_block_ = 0;
  // The table (an index into tables_) of each second key byte, kNoTable when
  // its step must take the plain walk, kNotLooked before its first user.
  std::array<int16_t, 256> table_of_byte_;
  std::array<Table, 256> tables_;
  int table_count_ = 0;
  int plain_walks_ = 0;
};

}  // namespace pelkaro
