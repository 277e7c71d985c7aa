// Windows: the folders a walk holds cannot be renamed away, and the next walk
// below the same base keeps only those its own path runs through.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "platform/folder_walk.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::FolderWalk;
using platform::WalkResult;

// Wine lets a folder be renamed while another handle holds it without delete
// sharing; Windows does not.
bool HoldsAgainstRenames() {
    return ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version") == nullptr;
}

// Renames path to path + ".moved" and back: true when the first rename worked
// (where holding a folder cannot stop that, true for a held one: false).
bool CanRenameAway(const std::string& path, bool held = true) {
    if (held && !HoldsAgainstRenames()) return false;
    const std::string moved = path + ".moved";
    if (!::MoveFileA(path.c_str(), moved.c_str())) return false;
    ::MoveFileA(moved.c_str(), path.c_str());
    return true;
}

TEST(FolderWalkWin32Test, NextWalkKeepsTheSharedFoldersHeldAndLetsGoOfTheRest) {
    testsupport::ScratchFolder dir;
    const std::string game = dir.File("game");
    FolderWalk walk;
    ASSERT_EQ(walk.Enter(game, {"a", "b", "c"}, true), WalkResult::kEntered);
    EXPECT_EQ(walk.Path(), game + "\\a\\b\\c");
    EXPECT_TRUE(fs::is_directory(walk.Path()));
    for (const char* held : {"\\a", "\\a\\b", "\\a\\b\\c"})
        EXPECT_FALSE(CanRenameAway(game + held)) << held;

    // A sibling path: a and b stay held, c is let go.
    ASSERT_EQ(walk.Enter(game, {"a", "b", "d"}, true), WalkResult::kEntered);
    EXPECT_EQ(walk.Path(), game + "\\a\\b\\d");
    EXPECT_TRUE(fs::is_directory(walk.Path()));
    EXPECT_TRUE(CanRenameAway(game + "\\a\\b\\c", false));
    for (const char* held : {"\\a", "\\a\\b", "\\a\\b\\d"})
        EXPECT_FALSE(CanRenameAway(game + held)) << held;

    // A file straight in the game folder: nothing below it stays held.
    ASSERT_EQ(walk.Enter(game, {}, true), WalkResult::kEntered);
    EXPECT_EQ(walk.Path(), game);
    EXPECT_TRUE(CanRenameAway(game + "\\a\\b\\d", false));
    EXPECT_TRUE(CanRenameAway(game + "\\a", false));

    // Another base lets go of everything under the first one.
    ASSERT_EQ(walk.Enter(game, {"a"}, true), WalkResult::kEntered);
    EXPECT_FALSE(CanRenameAway(game + "\\a"));
    ASSERT_EQ(walk.Enter(dir.File("other"), {"x"}, true), WalkResult::kEntered);
    EXPECT_TRUE(CanRenameAway(game + "\\a", false));
    EXPECT_TRUE(fs::is_directory(dir.File("other") + "\\x"));
    walk.Release();
    EXPECT_TRUE(CanRenameAway(dir.File("other") + "\\x", false));
}

TEST(FolderWalkWin32Test, AFileWhereAFolderOfThePathShouldBeBlocksOnlyThatWalk) {
    testsupport::ScratchFolder dir;
    const std::string game = dir.File("game");
    FolderWalk walk;
    ASSERT_EQ(walk.Enter(game, {"a", "b"}, true), WalkResult::kEntered);
    // A file where the next walk's folder goes: blocked there, and the file is
    // not held (it can be removed at once).
    ASSERT_TRUE(::CloseHandle(::CreateFileA((game + "\\a\\f").c_str(), GENERIC_WRITE, 0, nullptr,
                                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)));
    EXPECT_EQ(walk.Enter(game, {"a", "f", "g"}, true), WalkResult::kBlocked);
    EXPECT_EQ(walk.Path(), game + "\\a\\f\\g");
    EXPECT_TRUE(CanRenameAway(game + "\\a\\f", false));
    // The folder both share is still held; the walk after it goes on as usual.
    EXPECT_FALSE(CanRenameAway(game + "\\a"));
    EXPECT_EQ(walk.Enter(game, {"a", "b"}, false), WalkResult::kEntered);
    EXPECT_FALSE(CanRenameAway(game + "\\a\\b"));
}

}  // namespace
