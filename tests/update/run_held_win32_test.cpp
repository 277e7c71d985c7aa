// The run on Windows as real Windows treats it and Wine does not: files that
// a scanner holds for a while, one that is never let go, a Cancel while a file
// is held, and the flush of the volume before each version record. The fakes
// of platform/fault/fault.h make the system calls answer as Windows would;
// the stopped clock lets 30 seconds of waiting pass at once.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/fault/fault.h"
#include "platform/file.h"
#include "platform/patience.h"
#include "tests/support/faked_calls.h"
#include "tests/support/stopped_clock.h"
#include "tests/update/run_fixture.h"

namespace testrun {
namespace {

using kelvra::RunOutcome;
using platform::FakeCall;
using testsupport::FakedCalls;

class HeldRunTest : public UpdateRunTest {
  protected:
    testsupport::StoppedClock m_clock;
};

bool Names(const std::string& path, const char* name) {
    return path.size() >= std::strlen(name) &&
           path.compare(path.size() - std::strlen(name), std::string::npos, name) == 0;
}

TEST_F(HeldRunTest, FilesHeldForSecondsAreWaitedOut) {
    SetVersions("2", "1");
    AddUpdatePair(&m_packages[0], 2);
    WriteEmptyGameArchive(1);
    int heldRenames = 0, heldOpens = 0;
    FakedCalls fake([&](FakeCall call, const std::string& path) {
        // The scanner holds the fresh game.exe of every step, and data.kvf
        // when the merge opens it.
        if (call == FakeCall::kPosixRename && Names(path, "game.exe") && ++heldRenames % 4 != 0)
            return static_cast<int>(ERROR_SHARING_VIOLATION);
        if (call == FakeCall::kOpen && Names(path, "data.kvf") && ++heldOpens < 4)
            return static_cast<int>(ERROR_ACCESS_DENIED);
        return 0;
    });
    auto run = MakeRun();
    EXPECT_TRUE(RunInOrder(*run)) << run->LastDetail();
    EXPECT_EQ(run->Outcome(), RunOutcome::kCompleted);
    EXPECT_EQ(CurrentVersion(), "10");
    EXPECT_EQ(ReadFile(Install("game.exe")).substr(0, 7), "game 10");
    EXPECT_GE(heldOpens, 4);
    EXPECT_GT(m_clock.pauses, 9 * 3);
}

TEST_F(HeldRunTest, AFolderThatDeniesEveryFileFailsAfterOneWait) {
    SetVersions("2", "1");
    FakedCalls fake([](FakeCall call, const std::string&) {
        return call == FakeCall::kOpen || call == FakeCall::kVolumeFlush
                   ? 0
                   : static_cast<int>(ERROR_ACCESS_DENIED);
    });
    auto run = MakeRun();
    EXPECT_FALSE(RunInOrder(*run));
    EXPECT_EQ(run->Outcome(), RunOutcome::kFailed);
    EXPECT_EQ(run->LastStatus().Text(), StatusOf(kelvra::IDS_EXTRACT_FAILED, "c7"));
    EXPECT_EQ(CurrentVersion(), "1");
    // One budget for the run, however many files the step had.
    EXPECT_EQ(m_clock.Waited(), platform::Patience::kBudgetMs);
    // What the player and support are told besides the status: the file and
    // the system's own text.
    EXPECT_NE(run->LastDetail().find(m_install), std::string::npos) << run->LastDetail();
    EXPECT_NE(run->LastDetail().find(platform::ErrorText(ERROR_ACCESS_DENIED)), std::string::npos)
        << run->LastDetail();
}

TEST_F(HeldRunTest, CancelWhileAFileIsHeldEndsTheRunAsACancel) {
    SetVersions("2", "1");
    FakedCalls fake([&](FakeCall call, const std::string&) {
        if (call != FakeCall::kPosixRename) return 0;
        if (m_clock.pauses == 3) m_cancel.Set();
        return static_cast<int>(ERROR_SHARING_VIOLATION);
    });
    auto run = MakeRun();
    run->RunUpdate();
    EXPECT_EQ(run->Outcome(), RunOutcome::kCancelled);
    EXPECT_EQ(CurrentVersion(), "1");
    EXPECT_EQ(m_clock.pauses, 3);
    EXPECT_TRUE(m_frontEnd.With("status " + StatusOf(kelvra::IDS_EXTRACT_FAILED, "c7")).empty());
}

// Real Windows: MoveFileEx's write-through makes only a move done as copy
// and delete durable, and a folder cannot be flushed; the updater, elevated,
// flushes the volume once per step, before it records the step.
TEST_F(HeldRunTest, TheVolumeIsFlushedBeforeEachRecord) {
    SetVersions("2", "7");
    std::vector<std::string> order;
    FakedCalls fake([&](FakeCall call, const std::string& path) {
        if (call == FakeCall::kVolumeFlush)
            order.push_back("flush " + path + " " + CurrentVersion());
        return 0;
    });
    auto run = MakeRun();
    ASSERT_TRUE(RunInOrder(*run)) << run->LastDetail();
    ASSERT_EQ(order.size(), 3u);
    for (size_t i = 0; i < order.size(); ++i) {
        // The volume of the game folder, before the version of that step was written.
        EXPECT_EQ(order[i].rfind("flush \\\\.\\", 0), 0u) << order[i];
        EXPECT_EQ(order[i].substr(order[i].size() - 1), std::to_string(7 + i)) << order[i];
    }
}

// Without administrator rights (or on a network share) the volume cannot be
// opened: the run goes on, its files flushed one by one.
TEST_F(HeldRunTest, AVolumeThatCannotBeOpenedIsNoFailure) {
    SetVersions("2", "7");
    FakedCalls fake([](FakeCall call, const std::string&) {
        return call == FakeCall::kVolumeFlush ? static_cast<int>(ERROR_ACCESS_DENIED) : 0;
    });
    auto run = MakeRun();
    EXPECT_TRUE(RunInOrder(*run)) << run->LastDetail();
    EXPECT_EQ(CurrentVersion(), "10");
    EXPECT_EQ(fake.Count(FakeCall::kVolumeFlush), 3);
}

}  // namespace
}  // namespace testrun
