// The renumbering of a run as one table over the whole 16-bit number space:
// for every number a user's last-read pointer can hold, the new number of
// the message it moves to. Built once from the index after the selection
// and the renumbering, it answers each user in constant time, where a walk
// of the index per user would cost users times messages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgfile/index.h"
#include "platform/allocator.h"

namespace pelkaro {

class RenumberingTable {
 public:
  // One answer for each of the 65536 pointer values.
  static constexpr size_t kEntries = size_t{1} << 16;

  // Takes the room for the table; false when the memory cannot be had.
  bool allocate(Allocator& alloc);
  bool allocated() const { return static_cast<bool>(table_); }

  // Fills the table from `index` (allocate() first). A pointer moves to the
  // new number of the last entry in chain order, after the first, that
  // stays and whose old number is not above the pointer (numbers compared
  // as the signed 16-bit values they are); when none qualifies, to the
  // first entry's new number, or to 0 when the first entry goes or the
  // index is empty.
  void build(const MsgIndex& index);

  // The new number for a last-read pointer holding `last_read`.
  int16_t moved(int16_t last_read) const { return entries()[slot(last_read)]; }

 private:
  // The table runs from -32768 up to 32767: a range of pointers is a range
  // of slots.
  static size_t slot(int16_t number) {
    return static_cast<uint16_t>(static_cast<uint16_t>(number) ^ 0x8000u);
  }
  int16_t* entries() { return reinterpret_cast<int16_t*>(table_.data()); }
  const int16_t* entries() const { return reinterpret_cast<const int16_t*>(table_.data()); }
  Buffer table_;
};

}  // namespace pelkaro
