#include "foundation/kvnet_largealloc.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kvnet {
namespace {

TEST(LargeAllocator, LargeBlocksAreAlignedForHugePagesAndSmallOnesWork) {
  TLargeVector<std::uint32_t> small(10, 7);
  EXPECT_EQ(small[9], 7U);
  TLargeVector<std::uint32_t> large(std::size_t{3} << 20, 5);  // 12 MiB
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(large.data()) % (std::uintptr_t{2} << 20), 0U);
  EXPECT_EQ(large.back(), 5U);
  large.resize(large.size() + 1, 9);  // a copy into a new block keeps the contents
  EXPECT_EQ(large[100], 5U);
  EXPECT_EQ(large.back(), 9U);
  TLargeVector<std::uint32_t> copy = large;
  EXPECT_EQ(copy, large);
}

}  // namespace
}  // namespace kvnet
