// The in-memory picture of the message file: one entry per active message, in
// the order of the message chain. The scan fills it, the selection marks
// removed entries with -1 and gives the others new numbers, the archive and the
// rewrite work from it, and the user pass maps last-read pointers through it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/allocator.h"

namespace pelkaro {

struct MsgIndexEntry {
  int16_t number;       // msg_number as found; -1 marks a message to be removed
  int16_t new_number;   // the number after the run
  int16_t blocks;       // records the message occupies, header block included
  int16_t age_days;     // today minus the message's date; negative when after today
  int32_t file_offset;  // byte offset of the header block
};

constexpr int16_t kRemoved = -1;
// Entries the table is first given room for; it grows when the file holds more.
constexpr size_t kInitialIndexEntries = 1024;

class MsgIndex {
 public:
  // Takes the first table, every field zero; false when the memory cannot be had.
  bool allocate(Allocator& alloc);
  // Appends one entry, growing the table through `alloc` when it is full;
  // false when the memory for a larger table cannot be had.
  bool append(Allocator& alloc, const MsgIndexEntry& entry);
  void clear() { count_ = 0; }

  size_t count() const { return count_; }
  MsgIndexEntry& operator[](size_t i) { return entries()[i]; }
  const MsgIndexEntry& operator[](size_t i) const { return entries()[i]; }

 private:
  MsgIndexEntry* entries() { return reinterpret_cast<MsgIndexEntry*>(table_.data()); }
  const MsgIndexEntry* entries() const {
    return reinterpret_cast<const MsgIndexEntry*>(table_.data());
  }
  Buffer table_;
  size_t capacity_ = 0;
  size_t count_ = 0;
};

}  // namespace pelkaro
