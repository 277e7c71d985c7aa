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

// A package's name (code page 936) becomes the UTF-8 that the wide file
// functions reach on any system locale.
TEST(PathsWin32Test, DiskNameIsThePackagesNameAsUtf8) {
    EXPECT_EQ(platform::DiskPath("a\\b/c"), "a\\b/c");
    std::string name;
    ASSERT_TRUE(platform::DiskName("\xD6\xD0\xCE\xC4.txt", &name));
    EXPECT_EQ(name, "\xE4\xB8\xAD\xE6\x96\x87.txt");  // 中文.txt
}

}  // namespace
