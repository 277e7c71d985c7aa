// The large buffers of the whole-entry inflater: kept from use to use, grown
// when a use needs more, and on large pages where the system has them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/memory.h"

namespace {

TEST(BulkBuffer, IsKeptForSmallerUsesAndGrowsForLargerOnes) {
    platform::BulkBuffer buffer;
    EXPECT_EQ(buffer.Data(), nullptr);
    // 4 MB: a whole number of large pages and of the system's pieces.
    uint8_t* first = buffer.Reserve(4u << 20);
    ASSERT_NE(first, nullptr);
    std::memset(first, 0xA5, 4u << 20);
    // A smaller use takes the same memory, its bytes as the last use left them.
    EXPECT_EQ(buffer.Reserve(1u << 20), first);
    EXPECT_EQ(first[(4u << 20) - 1], 0xA5);
    // A use a little larger than the first (the next release's file) finds
    // the same memory, its pages touched already.
    EXPECT_EQ(buffer.Reserve((4u << 20) + (64u << 10)), first);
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

#if defined(__linux__)
// The large-page KB of the mappings that hold address, and whether they are
// marked for large pages ("hg" among the flags), from /proc/self/smaps.
struct Backing {
    bool marked = false;
    long largePageKb = 0;
};

Backing BackingOf(const void* address) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    Backing backing;
    bool inside = false;
    std::string line;
    while (std::getline(smaps, line)) {
        uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from <= at && at < to;
            continue;
        }
        if (!inside) continue;
        if (line.rfind("AnonHugePages:", 0) == 0)
            backing.largePageKb += std::atol(line.c_str() + 14);
        if (line.rfind("VmFlags:", 0) == 0 && line.find(" hg") != std::string::npos)
            backing.marked = true;
    }
    return backing;
}

// The heap that an update run keeps from step to step grows onto large pages,
// so that a step's index touches a few large pages instead of hundreds of
// small ones. A small page touched in a 2 MB stretch before it was marked
// would keep the whole stretch on small pages.
TEST(HeapBetweenSteps, GrowsOntoLargePagesWhereTheSystemHasThem) {
    if (!platform::BulkBuffer::LargePages()) GTEST_SKIP() << "no large pages here";
    platform::KeepHeapBetweenSteps();
    constexpr size_t kSize = size_t{6} << 20;
    auto* block = static_cast<volatile uint8_t*>(std::malloc(kSize));
    ASSERT_NE(block, nullptr);
    for (size_t at = 0; at < kSize; at += 4096) block[at] = 1;
    const Backing backing = BackingOf(const_cast<uint8_t*>(block) + kSize / 2);
    std::free(const_cast<uint8_t*>(block));
    EXPECT_TRUE(backing.marked);
    // At least one whole 2 MB stretch of the six lies in the marked part.
    EXPECT_GE(backing.largePageKb, 2048);
}
#endif

}  // namespace
