/*
 * Keeps message entries in two growing tables, active and killed, each in the order of appending.
 */
#include "msgfile/index.h"

#include <cstring>

namespace pelkaro {

bool IndexTable::allocate(Allocator& alloc, size_t entries) {
  table_ = alloc.allocate(entries * sizeof(MsgIndexEntry));
  capacity_ = table_ ? entries : 0;
  count_ = 0;
  return static_cast<bool>(table_);
}

bool IndexTable::append(Allocator& alloc, const MsgIndexEntry& entry) {
  if (count_ == capacity_) {
    // A full table doubles, 1024 to 2048; one never given room starts at 64.
    size_t grown = capacity_ ? capacity_ * 2 : kInitialKilledEntries;
    Buffer larger = alloc.allocate(grown * sizeof(MsgIndexEntry));
    // The old table is still in place here, so a failure loses no entry.
    if (!larger) return false;
    if (count_) std::memcpy(larger.data(), table_.data(), count_ * sizeof(MsgIndexEntry));
    table_ = std::move(larger);
    capacity_ = grown;
  }
  entries()[count_++] = entry;
  return true;
}

bool MsgIndex::append(Allocator& alloc, const MsgIndexEntry& entry) {
  return (entry.fate == MsgFate::kKilled ? killed_ : active_).append(alloc, entry);
}

}  // namespace pelkaro
