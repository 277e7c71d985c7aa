// The bytes a record stands for, and when two sets of them meet: the
// definitions the merge and `kelvra-pack verify` share.
#include "dataarchive/byte_ranges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace kelvra {
namespace {

ArchiveEntry Record(uint64_t offset, uint32_t length) {
    ArchiveEntry e;
    e.offset = offset;
    e.length = length;
    return e;
}

TEST(ByteRanges, ARecordStandsForItsBytesAndTheZeroByte) {
    struct Case {
        const char* what;
        ArchiveEntry record;
        uint64_t dataSize;
        uint64_t end;
        bool inside;
    };
    const Case cases[] = {
        {"ends at the end", Record(10, 5), 16, 16, true},
        {"one byte short", Record(10, 5), 15, 16, false},
        {"empty body: its zero byte", Record(0, 0), 1, 1, true},
        {"empty body in an empty file", Record(0, 0), 0, 1, false},
        {"offset past the end", Record(20, 0), 16, 21, false},
        {"offset near 2^64 saturates", Record(UINT64_MAX - 2, 10), UINT64_MAX, UINT64_MAX, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RangeOf(c.record).begin, c.record.offset) << c.what;
        EXPECT_EQ(RangeOf(c.record).end, c.end) << c.what;
        EXPECT_EQ(InsideData(c.record, c.dataSize), c.inside) << c.what;
    }
}

TEST(ByteRanges, CoveredAndClaimedBytesMeetOnlyOnSharedBytes) {
    CoveredBytes covered;
    ClaimedBytes claimed;
    for (ByteRange r :
         {ByteRange{10, 20}, ByteRange{20, 25}, ByteRange{40, 50}, ByteRange{12, 14}}) {
        covered.Add(r);
        if (!claimed.Meets(r)) claimed.Claim(r);
    }
    covered.Seal();
    EXPECT_EQ(covered.Bytes(), 25u);  // 10..25 and 40..50
    struct Case {
        ByteRange range;
        bool meets;
    };
    const Case cases[] = {
        {{0, 10}, false}, {{0, 11}, true},   {{24, 26}, true}, {{25, 40}, false},
        {{49, 60}, true}, {{50, 60}, false}, {{15, 16}, true}, {{5, 100}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(covered.Meets(c.range), c.meets) << c.range.begin << ".." << c.range.end;
        EXPECT_EQ(claimed.Meets(c.range), c.meets) << c.range.begin << ".." << c.range.end;
    }
}

// Many ranges spread unevenly over a large file, some slices crowded and some
// empty, hostile ends included: every answer is the one a look at each range
// gives.
TEST(ByteRanges, CoveredBytesAnswerAsACheckOfEveryRange) {
    std::mt19937_64 rng(5);
    std::vector<ByteRange> ranges;
    for (int i = 0; i < 3000; ++i) {
        // Most near the start, a few far out.
        const uint64_t begin = (i % 10 == 0) ? rng() % (uint64_t{1} << 40) : rng() % 100000;
        ranges.push_back(ByteRange{begin, begin + 1 + rng() % 40});
    }
    ranges.push_back(ByteRange{UINT64_MAX - 5, UINT64_MAX});
    CoveredBytes covered;
    for (ByteRange r : ranges) covered.Add(r);
    covered.Seal();
    for (int i = 0; i < 20000; ++i) {
        uint64_t begin = (i % 7 == 0) ? rng() % (uint64_t{1} << 41) : rng() % 110000;
        if (i % 1000 == 0) begin = UINT64_MAX - 3;
        const ByteRange asked{begin,
                              begin + 1 + std::min<uint64_t>(rng() % 60, UINT64_MAX - begin - 1)};
        const bool expected = std::any_of(ranges.begin(), ranges.end(),
                                          [&](const ByteRange& r) { return Meet(r, asked); });
        ASSERT_EQ(covered.Meets(asked), expected) << asked.begin << ".." << asked.end;
    }
    CoveredBytes none;
    none.Seal();
    EXPECT_FALSE(none.Meets(ByteRange{0, UINT64_MAX}));
}

TEST(ByteRanges, EveryRangeThatMeetsAnotherIsFound) {
    // 0: [0,10) 1: [5,8) inside 0; 2: [9,12) meets 0; 3: [12,13) touches 2 only;
    // 4: [20,30) 5: [29,40)
    const std::vector<ByteRange> ranges = {{0, 10}, {5, 8}, {9, 12}, {12, 13}, {20, 30}, {29, 40}};
    const auto meetings = FindMeetingRanges(ranges);
    const std::vector<std::pair<size_t, size_t>> expected = {{1, 0}, {2, 0}, {5, 4}};
    EXPECT_EQ(meetings, expected);
}

}  // namespace
}  // namespace kelvra
