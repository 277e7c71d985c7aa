// The run through the game folder's door: the fixed files are found in any
// letter case, only "not found" counts as missing, no entry changes what the
// run believes, and a run with nothing to do says so before it needs the lock.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>

#include "../dataarchive/archive_fixture.h"
#include "base/strings.h"
#include "platform/fault/fault.h"
#include "run_fixture.h"
#include "tests/support/faked_calls.h"

namespace testrun {
namespace {

namespace fs = std::filesystem;
using kelvra::RunOutcome;

std::string Status(unsigned id, const char* code = "") {
    return "status " + StatusOf(id, code);
}

TEST_F(UpdateRunTest, TheStateFilesAreFoundInAnyLetterCase) {
    kelvra::test::ArchiveBuilder game;
    game.Add("maps\\a.dat", "alpha");
    game.Add("c.dat", "charlie");
    game.WriteGame(m_install);
    SetVersions("2", "8");
    // Step 8 to 9 brings an update pair named as another tool spells it; the
    // last package a deletion list in capitals.
    AddUpdatePair(&m_packages[7], 2);
    for (auto& entry : m_packages[7]) {
        if (entry.name == "update.kvf") entry.name = "UPDATE.KVF";
        if (entry.name == "update.kvh") entry.name = "Update.Kvh";
    }
    m_packages[8].push_back({"DELETE.LST", "c.dat\r\n"});
    auto run = MakeRun();
    EXPECT_TRUE(RunInOrder(*run));
    EXPECT_EQ(run->Outcome(), RunOutcome::kCompleted);
    EXPECT_TRUE(run->Merged());
    EXPECT_EQ(CurrentVersion(), "10");
    // Merged and consumed, applied and removed: nothing of them is left.
    EXPECT_FALSE(fs::exists(Install("UPDATE.KVF")));
    EXPECT_FALSE(fs::exists(Install("Update.Kvh")));
    EXPECT_FALSE(fs::exists(Install("DELETE.LST")));
    const kelvra::test::LoadedArchive after = kelvra::test::LoadGame(m_install);
    ASSERT_TRUE(after.ok()) << after.error;
    EXPECT_EQ(after.Bodies().count("c.dat"), 0u);
    EXPECT_EQ(after.Bodies().count("body0.dat"), 1u);
}

// A merge passes over a delta it could not remove; once every step is
// recorded the run removes it, instead of leaving megabytes in the folder.
TEST_F(UpdateRunTest, AMergedDeltaThatCouldNotBeRemovedGoesOnceTheStepsAreDone) {
    kelvra::test::ArchiveBuilder game;
    game.Add("maps\\a.dat", "alpha");
    game.WriteGame(m_install);
    SetVersions("2", "8");
    AddUpdatePair(&m_packages[8], 2);
    int refused = 0;
    testsupport::FakedCalls fake([&](platform::FakeCall call, const std::string& path) {
        const bool delta =
            path.size() >= 10 && path.compare(path.size() - 10, 10, "update.kvh") == 0;
        if (call != platform::FakeCall::kRemove || !delta || refused > 0) return 0;
        ++refused;
        return platform::FaultErrorNumber("EIO");
    });
    auto run = MakeRun();
    EXPECT_TRUE(RunInOrder(*run));
    EXPECT_EQ(run->Outcome(), RunOutcome::kCompleted);
    EXPECT_EQ(CurrentVersion(), "10");
    EXPECT_EQ(refused, 1);
    EXPECT_FALSE(fs::exists(Install("update.kvh")));
    EXPECT_FALSE(fs::exists(Install("update.kvf")));
}

TEST_F(UpdateRunTest, AnEntryNeverChangesTheRecordedVersionOrTheLock) {
    // A build folder's Version.ini shipped by mistake, and the lock's name, in
    // the step whose merge then fails.
    SetVersions("2", "5");
    m_packages[4] = {{"Version.ini", "[Version]\r\nCheckVersion=2\r\nCurrentVersion=10\r\n"},
                     {"kelvraupdate.lock", "not a lock"},
                     {"update.kvf", "body"},
                     {"update.kvh", "not an index"}};
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto run = MakeRun();
        EXPECT_FALSE(RunInOrder(*run));
        EXPECT_EQ(run->StartVersion(), 5u);  // the rerun starts where the first one stopped
        EXPECT_EQ(CurrentVersion(), "5");
        EXPECT_EQ(ReadFile(Install("KelvraUpdate.lock")), "");
    }
}

// Each case: something other than a file (or nothing readable) under the name
// of the deletion list when the last step is done.
TEST_F(UpdateRunTest, ADeletionListThatCannotBeReadIsAFailureNotNoList) {
#ifdef _WIN32
    const char* kinds[] = {"folder"};
#else
    const char* kinds[] = {"folder", "fifo", "link"};
#endif
    for (const char* kind : kinds) {
        SCOPED_TRACE(kind);
        kelvra::test::ArchiveBuilder game;
        game.Add("c.dat", "charlie");
        game.WriteGame(m_install);
        SetVersions("2", "9");
        fs::remove_all(Install("delete.lst"));
        const std::string list = Install("delete.lst");
        if (std::string(kind) == "folder") fs::create_directories(list);
#ifndef _WIN32
        if (std::string(kind) == "fifo") {
            ASSERT_EQ(::mkfifo(list.c_str(), 0666), 0);
        }
        if (std::string(kind) == "link") fs::create_symlink("/etc/hostname", list);
#endif
        m_frontEnd.events.clear();
        auto run = MakeRun();
        EXPECT_FALSE(RunInOrder(*run));
        EXPECT_EQ(run->Outcome(), RunOutcome::kFailed);
        EXPECT_EQ(m_frontEnd.events.back(), Status(kelvra::IDS_BAD_INSTALL, "c103"));
        EXPECT_TRUE(m_frontEnd.With("message").empty());
        EXPECT_EQ(fs::symlink_status(list).type() == fs::file_type::regular, false);
        fs::remove_all(list);
    }
}

TEST_F(UpdateRunTest, ACurrentGameIsCurrentWhereNoLockCanBeMade) {
    // Nothing can be written here (the lock's name is taken by a folder), and
    // nothing needs to be: the run says so instead of failing with c7.
    SetVersions("2", "10");
    fs::create_directories(Install("KelvraUpdate.lock"));
    auto run = MakeRun();
    EXPECT_TRUE(RunInOrder(*run));
    EXPECT_EQ(run->Outcome(), RunOutcome::kNoUpdateNeeded);
    EXPECT_EQ(m_frontEnd.With("message").size(), 1u);
}

TEST_F(UpdateRunTest, AFailedStepPutsTheBarBackToTheLastRecordedStep) {
    SetVersions("2", "7");
    m_packages[7] = {{"update.kvf", "body"}, {"update.kvh", "not an index"}};  // step 2 of 3
    auto run = MakeRun();
    EXPECT_FALSE(RunInOrder(*run));
    EXPECT_EQ(CurrentVersion(), "8");
    EXPECT_EQ(m_frontEnd.With("pos").back(), "pos 1");
}

TEST_F(UpdateRunTest, AnEntryThatReplacesTheUpdaterLeavesTheLaterStepsAsTheyWere) {
    // The updater lives in the game folder, and step 5 to 6 brings a new one:
    // the later steps still read their packages from the file the run began
    // with, never from the new file at the old offsets.
    m_updater = Install("KelvraUpdater.exe");
    SetVersions("2", "4");
    m_packages[4].push_back({"KelvraUpdater.exe", "the next updater" + std::string(4000, 'u')});
    auto run = MakeRun();
    EXPECT_TRUE(RunInOrder(*run));
    EXPECT_EQ(run->Outcome(), RunOutcome::kCompleted);
    EXPECT_EQ(CurrentVersion(), "10");
    EXPECT_EQ(ReadFile(Install("step9.txt")), "from 9");
    EXPECT_EQ(ReadFile(Install("KelvraUpdater.exe")).substr(0, 16), "the next updater");
}

TEST_F(UpdateRunTest, AFailureNamesThePathAndTheReason) {
    struct Case {
        const char* check;  // nullptr: no Version.ini
        const char* current;
        const char* expected;  // in the detail
    } cases[] = {
        {nullptr, nullptr, "Version.ini: not found"},
        {"3", "5", "CheckVersion is 3"},
        {"2", "0", "CurrentVersion is 0"},
        {"2", "", "no CurrentVersion"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        fs::remove(Install("Version.ini"));
        if (c.check) SetVersions(c.check, c.current);
        auto run = MakeRun();
        EXPECT_FALSE(RunInOrder(*run));
        EXPECT_NE(run->LastDetail().find(c.expected), std::string::npos) << run->LastDetail();
    }
}

}  // namespace
}  // namespace testrun
