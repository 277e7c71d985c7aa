// The path functions of extraction, on texts.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/zip_builder.h"
#include "zip/zip_paths.h"

namespace {

using namespace kelvra;

TEST(ZipPathsTest, SplittingIntoDriveFolderAndName) {
    struct Case {
        const char* path;
        const char* directory;
        const char* relative;
        const char* name;
    } cases[] = {
        {"C:\\Game\\data\\sub\\a.txt", "C:\\Game\\data\\sub\\", "Game\\data\\sub\\a.txt", "a.txt"},
        {"data\\sub\\a.txt", "data\\sub\\", "data\\sub\\a.txt", "a.txt"},
        {"\\\\lead\\a", "\\\\lead\\", "lead\\a", "a"},
        {"a.txt", "", "a.txt", "a.txt"},
        {"dir/sub/a.b.c", "dir/sub/", "dir/sub/a.b.c", "a.b.c"},
        {"C:", "C:", "", ""},
        {"", "", "", ""},
        {"folder\\", "folder\\", "folder\\", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DirectoryOf(c.path), c.directory) << c.path;
        EXPECT_EQ(RelativeEntryPath(c.path), c.relative) << c.path;
        EXPECT_EQ(EntryFileName(c.path), c.name) << c.path;
    }
    EXPECT_EQ(TrimTrailingSeparators("C:\\Game\\\\\\"), "C:\\Game");
    EXPECT_EQ(TrimTrailingSeparators("/"), "");
    EXPECT_EQ(TrimTrailingSeparators("a"), "a");
}

TEST(ZipPathsTest, NamesThatLeaveTheTargetFolder) {
    for (const char* name : {"..", "..\\a", "a\\..", "a/../b", "...\\a", ". .\\a", "\\a", "/a",
                             "C:a", "c:\\a", "a\\c:b", "a:b"}) {
        EXPECT_TRUE(LeavesTargetFolder(name)) << name;
    }
    for (const char* name : {"", "a", "a\\b", "a..b", "..a", "a..", ".", ".\\a", "a\\.b"}) {
        EXPECT_FALSE(LeavesTargetFolder(name)) << name;
    }
}

TEST(ZipPathsTest, CreateFolderPathMakesEveryLevelAndFailsOnAFileInTheWay) {
    testsupport::ScratchFolder dir;
    const std::string base = dir.path();
    EXPECT_TRUE(CreateFolderPath(base + "\\one\\two\\three\\\\"));
    EXPECT_TRUE(
        std::filesystem::is_directory(std::filesystem::path(base) / "one" / "two" / "three"));
    EXPECT_EQ(ProbePath(base + "\\one"), -1);
    EXPECT_TRUE(CreateFolderPath(base + "\\one\\two"));  // exists: fine
    testsupport::WriteFile((std::filesystem::path(base) / "file").string(), std::string("x"));
    EXPECT_EQ(ProbePath(base + "\\file"), 1);
    EXPECT_EQ(ProbePath(base + "\\nothing"), 0);
    EXPECT_FALSE(CreateFolderPath(base + "\\file"));
    EXPECT_FALSE(CreateFolderPath(base + "\\file\\below"));
    EXPECT_TRUE(CanEnterFolder(base));
    EXPECT_FALSE(CanEnterFolder(base + "\\file"));
    EXPECT_TRUE(CreateFolderPath(""));
}

}  // namespace
