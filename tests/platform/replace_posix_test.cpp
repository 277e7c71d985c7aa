// The long names of a POSIX file system: a name of up to 255 bytes is replaced
// through a temporary that fits beside it. (Windows's path limit of 260
// characters leaves no room for such names in a test folder.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/file.h"
#include "platform/folder_walk.h"
#include "platform/replace.h"
#include "tests/support/scratch_test.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;
using LongNameTest = testsupport::ScratchTest;

TEST_F(LongNameTest, ALongNameIsReplacedAndItsLeftoversAreFoundAgain) {
    const std::string name(250, 'L');
    WriteFile(Path(name), "old");
    // What killed replacements of this name and of another one left behind.
    const std::string mine = platform::TemporaryPathFor(Path(name), 77, 3);
    std::string otherName(250, 'L');
    otherName[0] = 'K';
    const std::string others = platform::TemporaryPathFor(Path(otherName), 77, 3);
    WriteFile(mine, "torn");
    WriteFile(others, "torn");

    platform::Replacement r;
    ASSERT_TRUE(r.Create(Path(name)));
    ASSERT_TRUE(r.file().Write("new", 3));
    ASSERT_TRUE(r.Commit());
    EXPECT_EQ(ReadFile(Path(name)), "new");
    EXPECT_FALSE(platform::FileExists(mine));
    EXPECT_TRUE(platform::FileExists(others));
}

TEST_F(LongNameTest, AFolderSwappedForALinkAfterTheWalkLeadsNowhere) {
    // The walk holds "sub"; then another user renames it away and puts a link
    // to a folder outside in its place, between the walk and the creation.
    std::filesystem::create_directories(Path("sub"));
    std::filesystem::create_directories(Path("outside"));
    platform::FolderWalk walk;
    ASSERT_EQ(walk.Enter(m_dir, {"sub"}, false), platform::WalkResult::kEntered);
    ASSERT_EQ(::rename(Path("sub").c_str(), Path("moved").c_str()), 0);
    ASSERT_EQ(::symlink(Path("outside").c_str(), Path("sub").c_str()), 0);

    platform::Replacement r;
    ASSERT_TRUE(r.CreateIn(walk, "game.dll"));
    ASSERT_TRUE(r.file().Write("new", 3));
    ASSERT_TRUE(r.Commit());
    // The file went into the folder the walk held, never through the link.
    EXPECT_EQ(ReadFile(Path("moved/game.dll")), "new");
    EXPECT_TRUE(std::filesystem::is_empty(Path("outside")));
}

}  // namespace
