// The two tables of a user pass, taken once before any phase runs: the slot
// map (one byte per slot, 'F' free or 'U' used) and the user buffer (256
// user records, prepared as blank records, also the source of the blank fill).
#pragma once

#include "platform/allocator.h"

namespace pelkaro {

struct UserTables {
  Buffer slot_map;
  Buffer buffer;

  // Takes both tables, every slot free and every record blank; false when
  // the memory cannot be had.
  bool allocate(Allocator& alloc);
};

}  // namespace pelkaro
