// The tables of a user pass, taken once before any phase runs: the slot map
// (one byte per slot, 'F' free or 'U' used), the user buffer (256 user
// records, prepared as blank records, also the source of the blank fill) and
// the table that moves last-read pointers after a renumbering.
#pragma once

#include "msgfile/renumbering.h"
#include "platform/allocator.h"

namespace pelkaro {

struct UserTables {
  Buffer slot_map;
  Buffer buffer;
  // Filled by the pass when the messages were renumbered.
  RenumberingTable renumbering;

  // Takes the tables, every slot free and every record blank; false when
  // the memory cannot be had.
  bool allocate(Allocator& alloc);
};

}  // namespace pelkaro
