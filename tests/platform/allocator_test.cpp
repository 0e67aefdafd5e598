// A block to fill is a block like any other: as large as asked, every byte
// the caller's, counted against the ceiling while it lives, whatever pages
// it comes in.
#include "platform/allocator.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/limited_allocator.h"

namespace pelkaro {
namespace {

TEST(AllocateToFill, GivesWholeBlocksCountedAgainstTheCeiling) {
  const size_t kLargePage = size_t(2) << 20;
  for (size_t size :
       {size_t(1), size_t(4096), kLargePage - 1, kLargePage, kLargePage + 1, 5 * kLargePage / 2}) {
    SCOPED_TRACE(size);
    LimitedAllocator memory(size_t(1) << 30);
    {
      Buffer block = memory.allocate_to_fill(size);
      ASSERT_TRUE(block);
      EXPECT_EQ(block.size(), size);
      EXPECT_EQ(memory.in_use(), size);
      std::fill(block.data(), block.data() + size, uint8_t{0xA5});
      EXPECT_EQ(block.data()[0], 0xA5);
      EXPECT_EQ(block.data()[size - 1], 0xA5);
    }
    EXPECT_EQ(memory.in_use(), 0u);

    LimitedAllocator short_of(size - 1);
    EXPECT_FALSE(short_of.allocate_to_fill(size));
    EXPECT_EQ(short_of.in_use(), 0u);
  }
}

}  // namespace
}  // namespace pelkaro
