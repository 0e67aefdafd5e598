/*
 * Takes both buffers and the renumbering table first and prepares the buffers only once all three
 * are there, so a false return leaves them without usable contents.
 */
#include "users/user_tables.h"

#include <cstring>

#include "users/user_record.h"

namespace pelkaro {

bool UserTables::allocate(Allocator& alloc) {
  slot_map = alloc.allocate(kSlotMapSize);
  if (!slot_map) return false;
  buffer = alloc.allocate(kUserBufferRecords * kUserRecordSize);
  if (!buffer) return false;
  if (!renumbering.allocate(alloc)) return false;
  std::memset(slot_map.data(), kSlotFree, kSlotMapSize);
  for (int r = 0; r < kUserBufferRecords; ++r) {
    fill_blank_user_record(buffer.data() + r * kUserRecordSize);
  }
  return true;
}

}  // namespace pelkaro
