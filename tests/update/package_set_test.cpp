// The package table: positions from lengths, its encoding for the packer, and
// the unpatched table of a program that was never built into an updater.
#include "update/package_set.h"

#include <gtest/gtest.h>

#include "update/version_file.h"

namespace {

kelvra::PackageSet ShippedSet() {
    kelvra::PackageSet set;
    set.firstOffset = 0x51000;
    const uint64_t lengths[] = {837033, 1392852, 1007698, 255035, 161058,
                                853513, 582098,  1719797, 1004677};
    for (int i = 0; i < kelvra::kPackageCount; ++i) set.PackageSizeTable[i] = lengths[i];
    return set;
}

TEST(PackageSetTest, OffsetsFollowFromTheLengths) {
    kelvra::PackageSet set = ShippedSet();
    EXPECT_EQ(set.GetPackageOffset(0), 0x51000u);
    EXPECT_EQ(set.GetPackageOffset(-3), 0x51000u);
    EXPECT_EQ(set.GetPackageOffset(3), 3569359u);
    EXPECT_EQ(set.GetPackageOffset(8), 0x6CF5FCu);
    uint64_t end = 0;
    ASSERT_TRUE(set.EndOffset(&end));
    EXPECT_EQ(end, 0x7C4A81u);
    EXPECT_EQ(set.GetPackageOffset(8) + set.PackageSizeTable[8], end);
    // Past 4 GiB the sums stay exact.
    set.PackageSizeTable[0] = uint64_t{5} << 30;
    EXPECT_EQ(set.GetPackageOffset(1), 0x51000u + (uint64_t{5} << 30));
    set.PackageSizeTable[8] = UINT64_MAX - 10;
    EXPECT_FALSE(set.EndOffset(&end));  // a damaged table is not a size
}

TEST(PackageSetTest, FieldsRoundTrip) {
    kelvra::PackageSet set = ShippedSet();
    std::vector<uint8_t> bytes = kelvra::EncodePackageFields(set);
    ASSERT_EQ(bytes.size(), kelvra::kPackageTableFieldsSize);
    EXPECT_EQ(bytes[0], 0x00);  // little-endian 0x51000
    EXPECT_EQ(bytes[1], 0x10);
    EXPECT_EQ(bytes[2], 0x05);
    kelvra::PackageSet back;
    ASSERT_TRUE(kelvra::DecodePackageFields(bytes.data(), bytes.size(), &back));
    EXPECT_EQ(back.firstOffset, set.firstOffset);
    for (int i = 0; i < kelvra::kPackageCount; ++i)
        EXPECT_EQ(back.PackageSizeTable[i], set.PackageSizeTable[i]);
    EXPECT_FALSE(kelvra::DecodePackageFields(bytes.data(), bytes.size() - 1, &back));
}

TEST(PackageSetTest, ATestProgramCarriesNoPackages) {
    // This program was linked like the updater but never given packages.
    EXPECT_FALSE(kelvra::EmbeddedPackageSet().HasPackages());
}

TEST(VersionNumberTest, ReadLikeAtoiWithoutOverflow) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {{"2", 2},
                 {"2abc", 2},
                 {"  7", 7},
                 {"+4", 4},
                 {"-1", -1},
                 {"abc", 0},
                 {"", 0},
                 {"0009", 9},
                 {"1 0", 1},
                 {"\t\n3", 3},
                 {"2147483647", 2147483647},
                 {"2147483648", 2147483647},
                 {"-2147483648", -2147483647 - 1},
                 {"99999999999999999999", 2147483647},
                 {"-99999999999999999999", -2147483647 - 1}};
    for (const Case& c : cases) EXPECT_EQ(kelvra::ParseVersionNumber(c.text), c.value) << c.text;
}

}  // namespace
