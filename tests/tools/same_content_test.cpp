// Comparing an old build's file with the new build's, as diff and verify do:
// a difference anywhere is found, whether the file is smaller than one read
// or spans several, and equal files compare equal.
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/support/scratch_folder.h"
#include "tools/common/pack_fs.h"

namespace {

using testsupport::Bytes;

Bytes Pattern(size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

TEST(SameContent, ADifferenceAnywhereIsFound) {
    constexpr size_t kRead = 1 << 18;  // the compare's largest read
    struct Case {
        size_t size;
        long flipped;  // the byte changed in the second file; -1 for none
        bool same;
    } cases[] = {
        {0, -1, true},
        {1, -1, true},
        {1, 0, false},
        {100, 99, false},
        {kRead - 1, kRead - 2, false},
        {kRead, kRead - 1, false},
        {kRead + 1, static_cast<long>(kRead), false},
        {3 * kRead + 5, -1, true},
        {3 * kRead + 5, static_cast<long>(2 * kRead + 3), false},
    };
    testsupport::ScratchFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", flipped " + std::to_string(c.flipped));
        Bytes a = Pattern(c.size), b = a;
        if (c.flipped >= 0) b[static_cast<size_t>(c.flipped)] ^= 0x20;
        testsupport::WriteFile(dir / "a", a);
        testsupport::WriteFile(dir / "b", b);
        bool same = !c.same;
        std::string error;
        ASSERT_TRUE(pack::SameContent(dir / "a", dir / "b", &same, &error)) << error;
        EXPECT_EQ(same, c.same);
    }
}

TEST(SameContent, DifferentLengthsAndMissingFiles) {
    testsupport::ScratchFolder dir;
    testsupport::WriteFile(dir / "short", Pattern(10));
    testsupport::WriteFile(dir / "long", Pattern(11));  // the same first ten bytes
    bool same = true;
    std::string error;
    ASSERT_TRUE(pack::SameContent(dir / "short", dir / "long", &same, &error)) << error;
    EXPECT_FALSE(same);
    EXPECT_FALSE(pack::SameContent(dir / "short", dir / "missing", &same, &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

}  // namespace
