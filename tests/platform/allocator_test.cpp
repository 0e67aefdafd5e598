// A block to fill is a block like any other: zero-filled, as large as asked,
// counted against the ceiling while it lives, whatever pages it comes in.
#include "platform/allocator.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/limited_allocator.h"

namespace pelkaro {
namespace {

TEST(AllocateToFill, GivesZeroFilledBlocksCountedAgainstTheCeiling) {
  const size_t kLargePage = size_t(2) << 20;
  for (size_t size : {size_t(1), size_t(4096), kLargePage - 1, kLargePage, kLargePage + 1,
                      5 * kLargePage / 2}) {
    SCOPED_TRACE(size);
    LimitedAllocator memory(size_t(1) << 30);
    {
      Buffer block = memory.allocate_to_fill(size);
      ASSERT_TRUE(block);
      EXPECT_EQ(block.size(), size);
      EXPECT_EQ(memory.in_use(), size);
      EXPECT_TRUE(std::all_of(block.data(), block.data() + size, [](uint8_t b) { return b == 0; }));
      block.data()[size - 1] = 0xFF;  // the last byte is the caller's too
    }
    EXPECT_EQ(memory.in_use(), 0u);

    LimitedAllocator short_of(size - 1);
    EXPECT_FALSE(short_of.allocate_to_fill(size));
    EXPECT_EQ(short_of.in_use(), 0u);
  }
}

}  // namespace
}  // namespace pelkaro
