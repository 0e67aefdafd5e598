#include "msgfile/renumbering.h"

#include <algorithm>

namespace pelkaro {

bool RenumberingTable::allocate(Allocator& alloc) {
  table_ = alloc.allocate(kEntries * sizeof(int16_t));
  return static_cast<bool>(table_);
}

// From the end of the chain backwards: an entry that stays answers every
// pointer from its own number up to the lowest number answered so far, and
// is passed over when its number is not below that. What no entry answers
// gets the first entry's answer. Every slot is written once.
void RenumberingTable::build(const MsgIndex& index) {
  int16_t* table = entries();
  size_t answered_from = kEntries;
  for (size_t i = index.count(); i-- > 1;) {
    const MsgIndexEntry& e = index[i];
    if (e.goes() || slot(e.number) >= answered_from) continue;
    std::fill(table + slot(e.number), table + answered_from, e.new_number);
    answered_from = slot(e.number);
  }
  const bool first_stays = index.count() > 0 && !index[0].goes();
  std::fill(table, table + answered_from, first_stays ? index[0].new_number : int16_t{0});
}

}  // namespace pelkaro
