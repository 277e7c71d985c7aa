// The folder lock between processes, and a link planted under its name.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/folder_lock.h"
#include "tests/support/scratch_test.h"

namespace {

namespace fs = std::filesystem;

// Acquire in a forked child: its exit status is 0 when it got the lock, 1
// when another holder has it, 2 otherwise. asAnotherUser: a root test run
// drops to "nobody" in the child, so that file permissions count.
int AcquireInChild(const std::string& folder, bool asAnotherUser = false) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (asAnotherUser && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(3);
        }
        platform::FolderLock lock;
        if (lock.Acquire(folder)) ::_exit(0);
        ::_exit(lock.HeldElsewhere() ? 1 : 2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using FolderLockProcessTest = testsupport::ScratchTest;

TEST_F(FolderLockProcessTest, AnotherProcessIsRefusedWhileTheLockIsHeld) {
    platform::FolderLock lock;
    ASSERT_TRUE(lock.Acquire(m_dir));
    EXPECT_EQ(AcquireInChild(m_dir), 1);
    lock.Release();
    EXPECT_EQ(AcquireInChild(m_dir), 0);
}

TEST_F(FolderLockProcessTest, ALockFileOfAnotherUserThatIsOnlyReadableStillLocks) {
    // Made by this user; the child may read it but not write it.
    platform::FolderLock owner;
    ASSERT_TRUE(owner.Acquire(m_dir));
    fs::permissions(platform::FolderLockPath(m_dir),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(AcquireInChild(m_dir, true), 1);
    owner.Release();
    EXPECT_EQ(AcquireInChild(m_dir, true), 0);
}

TEST_F(FolderLockProcessTest, ALinkUnderTheLockNameIsNotFollowed) {
    const std::string outside = m_dir + "/outside";
    fs::create_directories(m_dir + "/game");
    fs::create_symlink(outside, platform::FolderLockPath(m_dir + "/game"));
    platform::FolderLock lock;
    EXPECT_FALSE(lock.Acquire(m_dir + "/game"));
    EXPECT_FALSE(lock.HeldElsewhere());
    EXPECT_FALSE(fs::exists(outside));
}

}  // namespace
