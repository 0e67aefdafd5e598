#include "msgfile/index.h"

#include <cstring>

namespace pelkaro {

bool MsgIndex::allocate(Allocator& alloc) {
  table_ = alloc.allocate(kInitialIndexEntries * sizeof(MsgIndexEntry));
  capacity_ = table_ ? kInitialIndexEntries : 0;
  count_ = 0;
  return static_cast<bool>(table_);
}

bool MsgIndex::append(Allocator& alloc, const MsgIndexEntry& entry) {
  if (count_ == capacity_) {
    size_t grown = capacity_ ? capacity_ * 2 : kInitialIndexEntries;
    Buffer larger = alloc.allocate(grown * sizeof(MsgIndexEntry));
    if (!larger) return false;
    if (count_) std::memcpy(larger.data(), table_.data(), count_ * sizeof(MsgIndexEntry));
    table_ = std::move(larger);
    capacity_ = grown;
  }
  entries()[count_++] = entry;
  return true;
}

}  // namespace pelkaro
