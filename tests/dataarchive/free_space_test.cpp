// The free-space list: the order a read gives it, allocation with remainders,
// and the trimming of a long list.
#include "dataarchive/free_space.h"

#include <gtest/gtest.h>

#include "archive_fixture.h"
#include "dataarchive/archive_model.h"

namespace kelvra {
namespace {

std::unique_ptr<ArchiveEntry> Range(const std::string& name, uint64_t offset, uint32_t length) {
    auto e = std::make_unique<ArchiveEntry>();
    e->name = name;
    e->offset = offset;
    e->length = length;
    return e;
}

std::vector<std::string> Names(const FreeList& list) {
    std::vector<std::string> names;
    for (const auto& r : list) names.push_back(r->name);
    return names;
}

TEST(FreeSpace, ReadingSortsByLengthAndReversesEqualLengths) {
    ArchiveModel archive;
    FreeList stored;
    stored.push_back(Range("thirty", 0, 30));
    stored.push_back(Range("ten", 0, 10));
    stored.push_back(Range("twenty-a", 0, 20));
    stored.push_back(Range("twenty-b", 0, 20));
    archive.ReadFreeList(std::move(stored));
    EXPECT_EQ(Names(archive.FreeRanges()),
              (std::vector<std::string>{"ten", "twenty-b", "twenty-a", "thirty"}));
}

TEST(FreeSpace, LengthsCompareUnsigned) {
    FreeList list;
    InsertByLength(list, Range("big", 0, 0x80000000u));
    InsertByLength(list, Range("small", 0, 1));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"small", "big"}));
}

struct AllocationCase {
    const char* what;
    uint32_t rangeLength;
    uint32_t body;
    bool remainder;
    uint32_t remainderLength;
};

TEST(FreeSpace, AllocationTakesTheWholeRangeOrSplitsOffARest) {
    const AllocationCase cases[] = {
        {"exact fit", 40, 40, false, 0},
        {"one byte to spare is lost", 41, 40, false, 0},
        {"two to spare leave a rest of 1", 42, 40, true, 1},
        {"empty body in a range of 0", 0, 0, false, 0},
        {"empty body in a range of 5", 5, 0, true, 4},
    };
    for (const auto& c : cases) {
        FreeList list;
        list.push_back(Range("old", 1000, c.rangeLength));
        list.push_back(Range("later", 5000, 1000));
        uint64_t offset = 0;
        ASSERT_TRUE(AllocateFrom(list, c.body, &offset)) << c.what;
        EXPECT_EQ(offset, 1000u) << c.what;
        ASSERT_EQ(list.size(), c.remainder ? 2u : 1u) << c.what;
        EXPECT_EQ(list[0]->name, "later") << c.what;
        if (c.remainder) {
            EXPECT_EQ(list[1]->name, "rest space") << c.what;
            EXPECT_EQ(list[1]->offset, 1000u + c.body + 1) << c.what;
            EXPECT_EQ(list[1]->length, c.remainderLength) << c.what;
        }
    }
}

// The 10/50/100 example: a body of 40 goes into the range of 50 and leaves a
// remainder of 9 at its offset + 41; a body of 200 finds no range.
TEST(FreeSpace, FirstSufficientRangeOfASortedList) {
    ArchiveModel archive;
    FreeList stored;
    stored.push_back(Range("hundred", 300, 100));
    stored.push_back(Range("ten", 100, 10));
    stored.push_back(Range("fifty", 200, 50));
    archive.ReadFreeList(std::move(stored));
    uint64_t offset = 0;
    ASSERT_TRUE(archive.AllocateFreeSpace(40, &offset));
    EXPECT_EQ(offset, 200u);
    EXPECT_EQ(Names(archive.FreeRanges()),
              (std::vector<std::string>{"ten", "hundred", "rest space"}));
    EXPECT_EQ(archive.FreeRanges()[2]->offset, 241u);
    EXPECT_EQ(archive.FreeRanges()[2]->length, 9u);
    EXPECT_FALSE(archive.AllocateFreeSpace(200, &offset));
    // The next fit goes to the smallest sufficient range read, not the remainder.
    ASSERT_TRUE(archive.AllocateFreeSpace(9, &offset));
    EXPECT_EQ(offset, 100u);
}

// The allocator for a whole merge must choose exactly what one AllocateFrom
// after another chooses: same offsets, same list afterwards. Random lists mix
// a sorted part with an unsorted tail, as a merge sees them, and the bodies
// include sizes that fit nothing, empty bodies and exact fits.
TEST(FreeSpace, AllocatorChoosesWhatTheListScanChooses) {
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % bound;
    };
    for (int round = 0; round < 40; ++round) {
        FreeList reference;
        FreeList fast;
        const size_t count = next(3) == 0 ? next(4) : next(300);
        for (size_t i = 0; i < count; ++i) {
            uint32_t length = next(5) == 0 ? next(4) : next(5000);
            if (next(50) == 0) length = 0xFFFFFFFFu;
            reference.push_back(Range("r" + std::to_string(i), 1000u * i, length));
            fast.push_back(Range("r" + std::to_string(i), 1000u * i, length));
        }
        {
            FreeSpaceAllocator allocator(fast);
            for (int body = 0; body < 500; ++body) {
                uint32_t n = next(6) == 0 ? next(3) : next(6000);
                if (next(100) == 0) n = 0xFFFFFFFFu;
                uint64_t expected = 0, got = 0;
                bool expectedFound = AllocateFrom(reference, n, &expected);
                bool found = allocator.Allocate(n, &got);
                ASSERT_EQ(found, expectedFound) << "round " << round << " body " << body;
                if (found) {
                    ASSERT_EQ(got, expected) << "round " << round << " body " << body;
                }
            }
        }
        ASSERT_EQ(fast.size(), reference.size()) << "round " << round;
        for (size_t i = 0; i < fast.size(); ++i) {
            EXPECT_EQ(fast[i]->name, reference[i]->name) << "round " << round << " at " << i;
            EXPECT_EQ(fast[i]->offset, reference[i]->offset) << "round " << round << " at " << i;
            EXPECT_EQ(fast[i]->length, reference[i]->length) << "round " << round << " at " << i;
        }
    }
}

TEST(FreeSpace, TrimmingDropsTheFrontDownTo500AndCountsTheLostBytes) {
    for (size_t count : {size_t{700}, size_t{701}, size_t{1000}}) {
        FreeList list;
        for (size_t i = 0; i < count; ++i) list.push_back(Range(std::to_string(i), i, 0x40000000u));
        uint32_t lost = 5;
        size_t dropped = TrimFreeList(list, &lost);
        if (count <= 700) {
            EXPECT_EQ(dropped, 0u);
            EXPECT_EQ(list.size(), count);
            EXPECT_EQ(lost, 5u);
            continue;
        }
        EXPECT_EQ(dropped, count - 500);
        ASSERT_EQ(list.size(), 500u);
        EXPECT_EQ(list[0]->name, std::to_string(count - 500));
        // Modulo 2^32: 4 records of 2^30 add up to 0.
        EXPECT_EQ(lost, static_cast<uint32_t>(5u + 0x40000000ull * dropped));
    }
}

}  // namespace
}  // namespace kelvra
