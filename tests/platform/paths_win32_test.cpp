#include <gtest/gtest.h>

#include <string>

#include "platform/paths.h"

namespace {

TEST(PathsWin32Test, JoinFolderUsesTheBackslashAfterEitherSeparator) {
    struct Case {
        const char* folder;
        const char* name;
        const char* joined;
    } cases[] = {
        {"C:\\Game", "Version.ini", "C:\\Game\\Version.ini"},
        {"C:\\Game\\/", "Version.ini", "C:\\Game\\Version.ini"},
        {"C:\\", "Version.ini", "C:\\Version.ini"},
        {"", "Version.ini", "Version.ini"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::JoinFolder(c.folder, c.name), c.joined) << c.folder;
    }
}

TEST(PathsWin32Test, DiskPathAndDiskNameKeepTheAnsiBytes) {
    EXPECT_EQ(platform::DiskPath("a\\b/c"), "a\\b/c");
    std::string name;
    ASSERT_TRUE(platform::DiskName("\xD6\xD0\xCE\xC4.txt", &name));
    EXPECT_EQ(name, "\xD6\xD0\xCE\xC4.txt");
}

}  // namespace
