// The lock in the game folder, natively and under Wine: one holder at a time
// (each FolderLock opens the file anew, as a second process does), the lock
// file left in place.
#include "platform/folder_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file.h"
#include "tests/support/scratch_test.h"

namespace {

namespace fs = std::filesystem;

using FolderLockTest = testsupport::ScratchTest;

TEST_F(FolderLockTest, ASecondHolderFailsAtOnceUntilTheFirstReleases) {
    platform::FolderLock first;
    ASSERT_TRUE(first.Acquire(m_dir));
    EXPECT_TRUE(first.IsHeld());
    EXPECT_TRUE(first.Acquire(m_dir));  // held already by this object

    platform::FolderLock second;
    EXPECT_FALSE(second.Acquire(m_dir));
    EXPECT_TRUE(second.HeldElsewhere());
    EXPECT_FALSE(second.IsHeld());

    first.Release();
    EXPECT_TRUE(second.Acquire(m_dir));
    // The lock file stays: removing it would let two runs lock two files.
    second.Release();
    EXPECT_TRUE(platform::FileExists(platform::FolderLockPath(m_dir)));
    platform::FolderLock third;
    EXPECT_TRUE(third.Acquire(m_dir));
}

TEST_F(FolderLockTest, TheEndOfTheHolderEndsTheLock) {
    {
        platform::FolderLock scoped;
        ASSERT_TRUE(scoped.Acquire(m_dir + "/"));  // a trailing separator names the same file
    }
    platform::FolderLock next;
    EXPECT_TRUE(next.Acquire(m_dir));
}

TEST_F(FolderLockTest, AFolderThatIsNotThereGivesNoLock) {
    platform::FolderLock lock;
    EXPECT_FALSE(lock.Acquire(m_dir + "/missing"));
    EXPECT_FALSE(lock.HeldElsewhere());
    EXPECT_NE(lock.LastErrorCode(), 0);
}

TEST(FolderLockPathTest, TheLockFileLivesInTheFolder) {
    EXPECT_EQ(platform::ParentFolder(platform::FolderLockPath("/games/Kelvra")), "/games/Kelvra");
    EXPECT_EQ(platform::ParentFolder(platform::FolderLockPath("C:\\Games\\Kelvra\\")),
              "C:\\Games\\Kelvra");
    EXPECT_EQ(platform::FolderLockPath(""), platform::kFolderLockName);
}

}  // namespace
