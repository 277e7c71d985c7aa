// Free space and the program's own path on Windows.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/fs.h"

namespace {

namespace fs = std::filesystem;

// Checks two Windows queries against the real system: free space, which must be above zero for the
// temporary folder with either slash and fail for a missing folder, and the path of the running
// program.
TEST(FsWin32Test, FreeSpaceOfAnExistingFolderAndOfAMissingOne) {
    uint64_t bytes = 0;
    ASSERT_TRUE(platform::FreeBytesAvailable(fs::temp_directory_path().string(), &bytes));
    EXPECT_GT(bytes, 0u);
    // Forward slashes, as the run forms its paths.
    std::string slashed = fs::temp_directory_path().generic_string();
    uint64_t again = 0;
    ASSERT_TRUE(platform::FreeBytesAvailable(slashed, &again));
    EXPECT_GT(again, 0u);
    EXPECT_FALSE(platform::FreeBytesAvailable(
        (fs::temp_directory_path() / "kelvra-no-such-folder").string(), &bytes));
}

TEST(FsWin32Test, ModulePathNamesThisProgram) {
    const std::string path = platform::ModulePath();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
    // Tied to the file name of the test program: building it under another name makes this fail.
    EXPECT_NE(path.find("kelvra_platform_tests.exe"), std::string::npos) << path;
}

}  // namespace
