// Behaviour that the mutation run (tools/mutate.sh) found no test pinning.
#include <gtest/gtest.h>

#include "msgfile/index.h"
#include "platform/allocator.h"

namespace pelkaro {
namespace {

MsgIndexEntry entry_of(int n, MsgFate fate) {
  MsgIndexEntry e{};
  e.number = static_cast<int16_t>(n);
  e.new_number = static_cast<int16_t>(n);
  e.blocks = static_cast<int16_t>(1 + n % 5);
  e.age_days = static_cast<int16_t>(n % 400);
  e.file_offset = n * 128;
  e.fate = fate;
  return e;
}

// Across every growth of both tables (the active from 1024 entries, the
// killed from 64) each entry is kept, in order, with all its fields.
TEST(MsgIndexPins, EveryEntryOutlivesEachGrowthOfItsTable) {
  HeapAllocator alloc;
  MsgIndex index;
  ASSERT_TRUE(index.allocate(alloc));
  constexpr int kMessages = 5000;
  for (int n = 1; n <= kMessages; ++n) {
    const MsgFate fate = n % 7 == 0 ? MsgFate::kKilled : MsgFate::kStays;
    ASSERT_TRUE(index.append(alloc, entry_of(n, fate)));
  }
  ASSERT_EQ(index.count(), size_t{kMessages - kMessages / 7});
  ASSERT_EQ(index.killed().count(), size_t{kMessages / 7});
  size_t active = 0, killed = 0;
  for (int n = 1; n <= kMessages; ++n) {
    const bool is_killed = n % 7 == 0;
    const MsgIndexEntry& e = is_killed ? index.killed()[killed++] : index[active++];
    const MsgIndexEntry want = entry_of(n, is_killed ? MsgFate::kKilled : MsgFate::kStays);
    SCOPED_TRACE(n);
    ASSERT_EQ(e.number, want.number);
    ASSERT_EQ(e.new_number, want.new_number);
    ASSERT_EQ(e.blocks, want.blocks);
    ASSERT_EQ(e.age_days, want.age_days);
    ASSERT_EQ(e.file_offset, want.file_offset);
    ASSERT_EQ(e.fate, want.fate);
  }
}

// Counts the blocks asked for.
class CountingAllocator : public HeapAllocator {
 public:
  int blocks = 0;

 protected:
  bool reserve(size_t size) override {
    ++blocks;
    return HeapAllocator::reserve(size);
  }
};

// The index doubles when it is full: a file of 32767 one-record messages
// takes six blocks (1024 entries, then 2048 ... 32768), not one per message
// with every entry copied each time.
TEST(MsgIndexPins, TheIndexDoublesAsItGrows) {
  CountingAllocator alloc;
  MsgIndex index;
  ASSERT_TRUE(index.allocate(alloc));
  for (int n = 1; n <= 32767; ++n) ASSERT_TRUE(index.append(alloc, entry_of(n, MsgFate::kStays)));
  EXPECT_EQ(index.count(), size_t{32767});
  EXPECT_EQ(alloc.blocks, 6);
}

}  // namespace
}  // namespace pelkaro
