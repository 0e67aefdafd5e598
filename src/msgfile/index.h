// The in-memory picture of the message file, in the order of the message
// chain: one entry per active message, and a table of its own for the killed
// ones. The scan fills it; the selection marks why an entry goes and the
// renumbering gives the others new numbers; the archive, the rewrite, the
// user pass's remap of last-read pointers and the reports work from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/allocator.h"

namespace pelkaro {

// What becomes of a message: it stays, or why it goes: killed (on the chain
// but not active), older than the -km days, dated after today, or among the
// oldest beyond the -mm count.
enum class MsgFate : uint8_t { kStays, kKilled, kTooOld, kDatedAfterToday, kBeyondCount };

struct MsgIndexEntry {
  int16_t number;       // msg_number as found in the file
  int16_t new_number;   // the number after the run: the old one until renumbered
  int16_t blocks;       // records the message occupies, header block included
  int16_t age_days;     // today minus the message's date; negative when after today
  int32_t file_offset;  // byte offset of the header block
  MsgFate fate = MsgFate::kStays;

  bool goes() const { return fate != MsgFate::kStays; }
};

// Entries the table of active messages is first given room for; it grows
// when the file holds more.
constexpr size_t kInitialIndexEntries = 1024;
// The table of killed messages starts small, when the first comes: most
// files hold few.
constexpr size_t kInitialKilledEntries = 64;

// A table of entries in chain order that grows through an Allocator.
class IndexTable {
 public:
  // Takes room for `entries`; false when the memory cannot be had.
  bool allocate(Allocator& alloc, size_t entries);
  // Appends one entry, growing the table when it is full; false when the
  // memory for a larger table cannot be had.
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

class MsgIndex {
 public:
  // Takes the first table of active messages; false when the memory cannot
  // be had. The table of killed ones is taken when the first comes.
  bool allocate(Allocator& alloc) { return active_.allocate(alloc, kInitialIndexEntries); }
  // Appends one entry: to the killed ones when its fate is kKilled, else to
  // the active ones. False when the memory for a larger table cannot be had.
  bool append(Allocator& alloc, const MsgIndexEntry& entry);
  void clear() {
    active_.clear();
    killed_.clear();
  }

  // The active messages.
  size_t count() const { return active_.count(); }
  MsgIndexEntry& operator[](size_t i) { return active_[i]; }
  const MsgIndexEntry& operator[](size_t i) const { return active_[i]; }

  // The killed messages, each with the fate kKilled.
  const IndexTable& killed() const { return killed_; }

 private:
  IndexTable active_;
  IndexTable killed_;
};

}  // namespace pelkaro
