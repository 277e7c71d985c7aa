// The start-up guards on POSIX: the lock file and the game-process scan.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/fs.h"
#include "platform/instance.h"
#include "tests/support/scratch_folder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

TEST(SingleInstanceGuardTest, SecondHolderIsRefusedUntilTheFirstGoes) {
    testsupport::ScratchFolder scratch;
    const std::string dir = scratch.path();
    // The guard keeps its lock file in the temporary folder: this test's own,
    // and the suite's TMPDIR back afterwards for the tests that follow.
    const char* suiteTemp = std::getenv("TMPDIR");
    const std::string saved = suiteTemp != nullptr ? suiteTemp : "";
    ::setenv("TMPDIR", dir.c_str(), 1);
    {
        platform::SingleInstanceGuard first;
        ASSERT_TRUE(first.Acquire("Kelvra Updater"));
        platform::SingleInstanceGuard second;
        EXPECT_FALSE(second.Acquire("Kelvra Updater"));
        platform::SingleInstanceGuard other;
        EXPECT_TRUE(other.Acquire("Another Name"));
        EXPECT_TRUE(fs::exists(dir + "/Kelvra_Updater.lock"));
    }
    platform::SingleInstanceGuard again;
    EXPECT_TRUE(again.Acquire("Kelvra Updater"));
    if (suiteTemp != nullptr) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

// Another user's FIFO under the guard's name in a shared temporary folder: a
// read-only open of it would wait for a writer for good. The guard gives up
// on it at once (no lock), as it does on an unwritable folder. Shown as a user
// who may not write the FIFO, which needs root to arrange.
TEST(SingleInstanceGuardTest, AnotherUsersFifoDoesNotHoldTheStart) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    testsupport::ScratchFolder scratch;
    const std::string dir = scratch.path();
    fs::permissions(dir, fs::perms::all);
    ASSERT_EQ(::mkfifo((dir + "/Kelvra_Updater.lock").c_str(), 0644), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        ::setenv("TMPDIR", dir.c_str(), 1);
        ::alarm(10);  // a guard that waits is ended by the alarm: a failure
        platform::SingleInstanceGuard guard;
        ::_exit(guard.Acquire("Kelvra Updater") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the guard waited on the FIFO";
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// Starts /bin/sleep with the given argv[0]; returns its pid.
pid_t StartSleeper(const char* argv0) {
    char seconds[] = "30";
    char* argv[] = {const_cast<char*>(argv0), seconds, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return pid;
}

void Stop(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(GameRunningTest, AProcessNamedGameExeCounts) {
    if (platform::IsGameRunning()) GTEST_SKIP() << "a game.exe runs on this machine already";
    // As under Wine: the Windows path of the program in argv[0].
    pid_t wine = StartSleeper("C:\\Games\\Kelvra\\GAME.EXE");
    ASSERT_GT(wine, 0);
    EXPECT_TRUE(platform::IsGameRunning());
    Stop(wine);
    EXPECT_FALSE(platform::IsGameRunning());

    pid_t other = StartSleeper("/usr/bin/game.exe.bak");
    ASSERT_GT(other, 0);
    EXPECT_FALSE(platform::IsGameRunning());
    Stop(other);
}

TEST(FolderServicesTest, FreeSpaceAndOwnPath) {
    uint64_t bytes = 0;
    EXPECT_TRUE(platform::FreeBytesAvailable(fs::temp_directory_path().string(), &bytes));
    EXPECT_GT(bytes, 0u);
    EXPECT_FALSE(platform::FreeBytesAvailable("/no/such/folder/here", &bytes));
    std::string self = platform::ModulePath();
    EXPECT_EQ(fs::path(self).filename(), "kelvra_platform_tests");
    EXPECT_TRUE(fs::equivalent(self, "/proc/self/exe"));
}

}  // namespace
