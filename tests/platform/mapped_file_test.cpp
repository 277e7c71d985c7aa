// Mapped reads of a file: any range inside it, at offsets that are not on a
// page or an allocation boundary, and nothing outside it.
#include "platform/mapped_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scratch_test.h"

namespace {

using MappedFileTest = testsupport::ScratchTest;

TEST_F(MappedFileTest, MapsAnyRangeInsideTheFile) {
    std::string bytes;
    for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>(i * 31 + i / 256));
    testsupport::WriteFile(Path("a.bin"), bytes);
    platform::MappedFile file;
    ASSERT_TRUE(file.Open(Path("a.bin")));
    EXPECT_EQ(file.Size(), bytes.size());
    const uint64_t ranges[][2] = {{0, 200000}, {1, 10},     {4095, 2},   {65535, 70000},
                                  {65536, 1},  {199999, 1}, {200000, 0}, {123, 0}};
    platform::MappedView view;
    for (const auto& r : ranges) {
        ASSERT_TRUE(file.Map(r[0], r[1], &view)) << r[0] << "+" << r[1];
        ASSERT_EQ(view.size(), r[1]);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data()), view.size()),
                  bytes.substr(r[0], r[1]))
            << r[0] << "+" << r[1];
    }
    const uint64_t outside[][2] = {{0, 200001}, {200001, 0}, {199999, 2}, {1, ~uint64_t{0}}};
    for (const auto& r : outside) {
        EXPECT_FALSE(file.Map(r[0], r[1], &view)) << r[0] << "+" << r[1];
        EXPECT_EQ(view.size(), 0u);
    }
}

TEST_F(MappedFileTest, EmptyAndMissingFiles) {
    testsupport::WriteFile(Path("empty"), std::string());
    platform::MappedFile file;
    ASSERT_TRUE(file.Open(Path("empty")));
    EXPECT_EQ(file.Size(), 0u);
    platform::MappedView view;
    EXPECT_TRUE(file.Map(0, 0, &view));
    EXPECT_FALSE(file.Map(0, 1, &view));
    EXPECT_FALSE(file.Open(Path("missing")));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Open(m_dir));
}

}  // namespace
