// Opens and replacements inside the game folder on Windows wait out another
// program's hold. Real Windows: a virus scanner or an indexer opens a fresh
// file for seconds, and CreateFile, MoveFileEx and the POSIX-semantics rename
// fail meanwhile with a sharing violation, a lock violation or "access
// denied". Wine has no scanner: the fakes of platform/fault/fault.h make
// these calls fail as Windows would, and the stopped clock makes the budget
// of 30 seconds pass at once.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fault/fault.h"
#include "platform/file.h"
#include "platform/patience.h"
#include "platform/replace.h"
#include "tests/support/faked_calls.h"
#include "tests/support/scratch_test.h"
#include "tests/support/stopped_clock.h"

namespace {

using platform::FakeCall;
using testsupport::FakedCalls;
using testsupport::ReadFile;
using testsupport::StoppedClock;

// Fails call the first `times` times with error, then lets it through.
std::function<int(FakeCall, const std::string&)> HeldFor(FakeCall call, int times, int error) {
    auto left = std::make_shared<int>(times);
    return [=](FakeCall c, const std::string&) {
        if (c != call || *left == 0) return 0;
        --*left;
        return error;
    };
}

class HeldFileTest : public testsupport::ScratchTest {
  protected:
    void SetUp() override {
        m_target = Path("game.exe");
        testsupport::WriteFile(m_target, "old");
    }
    bool Replace(const std::string& text, platform::Replacement* r) const {
        return r->Create(m_target) && r->file().Write(text.data(), text.size()) && r->Commit();
    }
    StoppedClock m_clock;
    std::string m_target;
};

TEST_F(HeldFileTest, AnOpenWaitsOutEachKindOfPassingHold) {
    for (int error : {ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, ERROR_ACCESS_DENIED}) {
        FakedCalls fake(HeldFor(FakeCall::kOpen, 3, error));
        platform::File file;
        EXPECT_TRUE(file.Open(m_target, platform::kRead | platform::kPatient)) << error;
        EXPECT_EQ(fake.Count(FakeCall::kOpen), 4) << error;
    }
    EXPECT_GT(m_clock.pauses, 0);
}

TEST_F(HeldFileTest, OnlyOpensInsideTheGameFolderWait) {
    FakedCalls fake(HeldFor(FakeCall::kOpen, 3, ERROR_SHARING_VIOLATION));
    platform::File file;
    // Without kPatient the fake is not even asked: the open goes to the system.
    EXPECT_TRUE(file.Open(m_target, platform::kRead));
    EXPECT_EQ(fake.Count(FakeCall::kOpen), 0);
    EXPECT_EQ(m_clock.pauses, 0);
}

TEST_F(HeldFileTest, AFileNeverLetGoFailsAfterTheBudgetWithItsError) {
    FakedCalls fake(HeldFor(FakeCall::kOpen, 1 << 30, ERROR_ACCESS_DENIED));
    platform::File file;
    EXPECT_FALSE(file.Open(m_target, platform::kRead | platform::kPatient));
    EXPECT_EQ(file.LastErrorCode(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(m_clock.Waited(), platform::Patience::kBudgetMs);
}

TEST_F(HeldFileTest, OtherErrorsAndFoldersAreNotWaitedFor) {
    platform::File file;
    EXPECT_FALSE(file.Open(Path("absent"), platform::kRead | platform::kPatient));
    EXPECT_TRUE(platform::IsNotFoundError(file.LastErrorCode()));
    ASSERT_TRUE(::CreateDirectoryA(Path("folder").c_str(), nullptr));
    EXPECT_FALSE(file.Open(Path("folder"), platform::kRead | platform::kPatient));
    EXPECT_EQ(file.LastErrorCode(), platform::kErrorNotRegularFile);
    EXPECT_EQ(m_clock.pauses, 0);
}

TEST_F(HeldFileTest, ARenameHeldForAWhileGoesThrough) {
    FakedCalls fake(HeldFor(FakeCall::kPosixRename, 5, ERROR_SHARING_VIOLATION));
    platform::Replacement r;
    EXPECT_TRUE(Replace("new", &r)) << r.LastErrorCode();
    EXPECT_EQ(ReadFile(m_target), "new");
    EXPECT_EQ(m_clock.pauses, 5);
    EXPECT_EQ(FileCount(), 1u);
}

// Windows before 10, FAT and many network shares have no POSIX-semantics
// rename: the call answers "invalid parameter" or "not supported", and the
// plain rename does the work, waited out as well.
TEST_F(HeldFileTest, WithoutThePosixRenameThePlainOneIsUsed) {
    for (int unsupported : {ERROR_INVALID_PARAMETER, ERROR_NOT_SUPPORTED}) {
        int plainHeld = 2;
        FakedCalls fake([&](FakeCall call, const std::string&) {
            if (call == FakeCall::kPosixRename) return unsupported;
            if (call == FakeCall::kRename && plainHeld > 0) {
                --plainHeld;
                return static_cast<int>(ERROR_SHARING_VIOLATION);
            }
            return 0;
        });
        platform::Replacement r;
        EXPECT_TRUE(Replace("plain " + std::to_string(unsupported), &r)) << r.LastErrorCode();
        EXPECT_EQ(ReadFile(m_target), "plain " + std::to_string(unsupported));
        EXPECT_EQ(fake.Count(FakeCall::kRename), 3) << unsupported;
    }
}

// Where the system has the POSIX-semantics rename, the plain one is never
// tried; where it does not (Wine 8 refuses the information class), the
// plain one is, and either way the file is replaced. The test says which.
TEST_F(HeldFileTest, ThePosixRenameIsTriedFirst) {
    FakedCalls fake([](FakeCall, const std::string&) { return 0; });
    platform::Replacement r;
    ASSERT_TRUE(Replace("new", &r)) << r.LastErrorCode();
    EXPECT_EQ(ReadFile(m_target), "new");
    std::vector<FakeCall> renames;
    for (const auto& c : fake.calls) {
        if (c.call == FakeCall::kPosixRename || c.call == FakeCall::kRename)
            renames.push_back(c.call);
    }
    ASSERT_GE(renames.size(), 1u);
    EXPECT_EQ(renames[0], FakeCall::kPosixRename);
    EXPECT_LE(renames.size(), 2u);
    std::printf("the system %s the POSIX-semantics rename\n",
                renames.size() == 1 ? "has" : "lacks");
}

TEST_F(HeldFileTest, ARenameNeverLetGoKeepsTheOldFileAndEndsThePatienceOfTheRun) {
    platform::PatienceScope run([] { return false; });
    FakedCalls fake([](FakeCall call, const std::string&) {
        const bool rename = call == FakeCall::kPosixRename || call == FakeCall::kRename;
        return rename ? static_cast<int>(ERROR_ACCESS_DENIED) : 0;
    });
    platform::Replacement r;
    EXPECT_FALSE(Replace("new", &r));
    EXPECT_EQ(r.FailedStep(), platform::ReplaceStep::kRename);
    EXPECT_EQ(r.LastErrorCode(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadFile(m_target), "old");
    EXPECT_EQ(FileCount(), 1u);
    EXPECT_EQ(m_clock.Waited(), platform::Patience::kBudgetMs);
    // The next file of the run fails at its first try: one budget per run.
    platform::Replacement second;
    EXPECT_FALSE(Replace("new", &second));
    EXPECT_EQ(m_clock.Waited(), platform::Patience::kBudgetMs);
}

TEST_F(HeldFileTest, ACancelEndsTheWaitForAHeldFile) {
    bool cancelled = false;
    platform::PatienceScope run([&] { return cancelled; });
    FakedCalls fake([&](FakeCall call, const std::string&) {
        if (call != FakeCall::kPosixRename) return 0;
        cancelled = true;  // the player presses Cancel while the file is held
        return static_cast<int>(ERROR_SHARING_VIOLATION);
    });
    platform::Replacement r;
    EXPECT_FALSE(Replace("new", &r));
    EXPECT_EQ(m_clock.pauses, 0);
    EXPECT_EQ(ReadFile(m_target), "old");
}

}  // namespace
