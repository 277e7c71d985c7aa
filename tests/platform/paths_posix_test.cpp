#include <gtest/gtest.h>

#include <string>

#include "platform/paths.h"

namespace {

TEST(PathsPosixTest, JoinFolderUsesTheSlashAndKeepsBackslashesAsNameBytes) {
    struct Case {
        const char* folder;
        const char* name;
        const char* joined;
    } cases[] = {
        {"/game", "Version.ini", "/game/Version.ini"},
        {"/game//", "Version.ini", "/game/Version.ini"},
        {"/", "Version.ini", "/Version.ini"},
        {"", "Version.ini", "Version.ini"},
        {"dir\\", "a", "dir\\/a"},  // a '\' is part of a POSIX name
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::JoinFolder(c.folder, c.name), c.joined) << c.folder;
    }
}

TEST(PathsPosixTest, DiskPathTurnsSeparatorsButNotTrailBytes) {
    // GBK 0x955C ends in the byte of '\': it is half a character, not a separator.
    EXPECT_EQ(platform::DiskPath("a\\b\\\x95\x5c.txt"), "a/b/\x95\x5c.txt");
    EXPECT_EQ(platform::DiskPath("a/b"), "a/b");
}

TEST(PathsPosixTest, DiskNameIsUtf8AndRefusesWhatCannotBeConverted) {
    std::string name;
    ASSERT_TRUE(platform::DiskName("\xD6\xD0\xCE\xC4.txt", &name));  // 中文.txt in GBK
    EXPECT_EQ(name, "\xE4\xB8\xAD\xE6\x96\x87.txt");
    EXPECT_FALSE(platform::DiskName("a\x81", &name));  // a lead byte without its second byte
}

}  // namespace
