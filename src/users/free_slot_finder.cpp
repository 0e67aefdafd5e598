#include "users/free_slot_finder.h"

#include <algorithm>

#include "base/sixteen_bit.h"
#include "users/user_record.h"

namespace pelkaro {
namespace {

// One jump is 4 bytes: the target value and the probes up to it. A probe
// count of 0 is a slot no lookup has passed yet: its jump is the single move.
constexpr size_t kJumpBytes = 4;

}  // namespace

FreeSlotFinder::FreeSlotFinder(Allocator& alloc, const uint8_t* slot_map, int16_t slot_count,
                               size_t budget, int short_walk)
    : slot_map_(slot_map),
      slot_count_(slot_count),
      table_bytes_((size_t(slot_count) + 1) * kJumpBytes),
      short_walk_(short_walk) {
  table_of_byte_.fill(kNotLooked);
  // No more tables than second bytes, no more bytes than the budget.
  const size_t tables = std::min<size_t>(budget / table_bytes_, tables_.size());
  if (tables > 0) block_ = alloc.allocate(tables * table_bytes_);
  if (block_) tables_in_block_ = static_cast<int>(tables);
}

FreeSlotFinder::Table* FreeSlotFinder::table_for(uint8_t second_byte, int16_t step) {
  int16_t& index = table_of_byte_[second_byte];
  if (index == kNotLooked) {
    index = kNoTable;
    // Two second bytes can give the same step: they share its table.
    for (int t = 0; t < table_count_; ++t) {
      if (tables_[t].step == step) index = static_cast<int16_t>(t);
    }
    if (index == kNoTable && table_count_ < tables_in_block_) {
      tables_[table_count_].step = step;
      tables_[table_count_].jumps = block_.data() + size_t(table_count_) * table_bytes_;
      index = static_cast<int16_t>(table_count_++);
    }
  }
  return index == kNoTable ? nullptr : &tables_[index];
}

FreeSlotFinder::Jump FreeSlotFinder::jump(const Table& table, int16_t slot) const {
  const uint8_t* at = table.jumps + size_t(slot) * kJumpBytes;
  const uint16_t probes = static_cast<uint16_t>(at[2] | at[3] << 8);
  if (probes == 0) return Jump{next_probe(slot, table.step, slot_count_), 1};
  return Jump{read_le16(at), probes};
}

void FreeSlotFinder::set_jump(Table& table, int16_t slot, int16_t to, int32_t probes) {
  uint8_t* at = table.jumps + size_t(slot) * kJumpBytes;
  write_le16(at, to);
  // At most slot_count probes: the count fits 16 bits unsigned.
  at[2] = static_cast<uint8_t>(probes & 0xFF);
  at[3] = static_cast<uint8_t>(probes >> 8);
}

// From a value outside 1 .. slot_count to the first value after the stretch
// of such values it begins; `*probes` receives the probes that takes.
int16_t FreeSlotFinder::cross_outside(int16_t value, int16_t step, int32_t* probes) const {
  int32_t stride = 0;
  const int32_t skipped = failing_probes_after(value, step, slot_count_, &stride);
  *probes = skipped + 1;
  return next_probe(wrap16(int32_t{value} + skipped * stride), step, slot_count_);
}

void FreeSlotFinder::close_stretch(Table& table, int16_t start, int32_t start_left, int16_t end,
                                   int32_t end_left) {
  // The stretch is walked again as the lookup walked it, each used slot
  // then pointed at the end. On a sequence that runs round a cycle of used
  // slots a slot comes twice; its second visit reads the jump just written,
  // whose probes take the count to or below end_left, and the walk stops.
  int16_t slot = start;
  int32_t left = start_left;
  while (left > end_left) {
    if (slot >= 1 && slot <= slot_count_) {
      const Jump j = jump(table, slot);
      set_jump(table, slot, end, left - end_left);
      left -= j.probes;
      slot = j.to;
    } else {
      int32_t probes = 0;
      slot = cross_outside(slot, table.step, &probes);
      left -= probes;
    }
  }
}

std::optional<int16_t> FreeSlotFinder::walk_short(int16_t value, int16_t step, bool* walked) const {
  // The loop of find() with every jump a single move, and no table.
  *walked = true;
  int32_t probes_left = slot_count_;
  int used = 0;
  while (true) {
    if (value >= 1 && value <= slot_count_) {
      if (slot_map_[value] == kSlotFree) return value;
      if (++used > short_walk_) {
        *walked = false;
        return std::nullopt;
      }
      if (probes_left <= 1) return std::nullopt;
      --probes_left;
      value = next_probe(value, step, slot_count_);
      continue;
    }
    int32_t probes = 0;
    const int16_t next = cross_outside(value, step, &probes);
    if (probes >= probes_left) return std::nullopt;
    probes_left -= probes;
    value = next;
  }
}

std::optional<int16_t> FreeSlotFinder::find(const UserKey& key) {
  const int16_t step = probe_step(key, slot_count_);
  if (step == 0) {
    ++plain_walks_;
    return find_free_slot(key, slot_map_, slot_count_);
  }
  int16_t value = home_slot(key, slot_count_);
  if (table_of_byte_[key.bytes[1]] == kNotLooked) {
    bool walked = false;
    std::optional<int16_t> slot = walk_short(value, step, &walked);
    if (walked) {
      ++plain_walks_;
      return slot;
    }
  }
  Table* table = table_for(key.bytes[1], step);
  if (!table) {
    ++plain_walks_;
    return find_free_slot(key, slot_map_, slot_count_);
  }
  return jump_along(*table, value, step);
}

std::optional<int16_t> FreeSlotFinder::jump_along(Table& table, int16_t value, int16_t step) {
  int32_t probes_left = slot_count_;
  // The current stretch of failing values, from its first used slot on:
  // that slot, and the probes left there. Values outside 1 .. slot_count
  // fail too: a stretch goes on across them.
  int16_t stretch = 0;
  int32_t stretch_left = 0;
  auto close = [&] {
    if (stretch != 0) close_stretch(table, stretch, stretch_left, value, probes_left);
  };
  // Every way round the loop uses up at least one probe; probes_left is
  // above 0 at its top.
  while (true) {
    if (value >= 1 && value <= slot_count_) {
      if (slot_map_[value] == kSlotFree) {
        close();
        return value;
      }
      if (stretch == 0) {
        stretch = value;
        stretch_left = probes_left;
      }
      const Jump j = jump(table, value);
      if (j.probes >= probes_left) {
        // The probes run out on this stretch: the user does not fit.
        close();
        return std::nullopt;
      }
      probes_left -= j.probes;
      value = j.to;
      continue;
    }
    // Values outside the file fail without a map test, as in find_free_slot.
    int32_t probes = 0;
    const int16_t next = cross_outside(value, step, &probes);
    if (probes >= probes_left) {
      close();
      return std::nullopt;
    }
    probes_left -= probes;
    value = next;
  }
}

}  // namespace pelkaro
