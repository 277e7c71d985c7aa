// The large buffers of the whole-entry inflater: kept from use to use, grown
// when a use needs more, and on large pages where the system has them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/memory.h"

namespace {

TEST(BulkBuffer, IsKeptForSmallerUsesAndGrowsForLargerOnes) {
    platform::BulkBuffer buffer;
    EXPECT_EQ(buffer.Data(), nullptr);
    uint8_t* first = buffer.Reserve(3u << 20);
    ASSERT_NE(first, nullptr);
    std::memset(first, 0xA5, 3u << 20);
    // A smaller use takes the same memory, its bytes as the last use left them.
    EXPECT_EQ(buffer.Reserve(1u << 20), first);
    EXPECT_EQ(first[(3u << 20) - 1], 0xA5);
    uint8_t* grown = buffer.Reserve(7u << 20);
    ASSERT_NE(grown, nullptr);
    std::memset(grown, 0x5A, 7u << 20);
    EXPECT_EQ(buffer.Data(), grown);
}

// Only a large page's whole, aligned stretch is backed by one: a buffer that
// is to have them starts on a 2 MB boundary.
TEST(BulkBuffer, StartsOnALargePageWhereTheSystemHasThem) {
    if (!platform::BulkBuffer::LargePages()) GTEST_SKIP() << "no large pages here";
    platform::BulkBuffer buffer;
    for (size_t size : {size_t{1}, size_t{5} << 20, size_t{9} << 20}) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(buffer.Reserve(size));
        EXPECT_EQ(at % (uintptr_t{2} << 20), 0u) << size;
    }
}

}  // namespace
