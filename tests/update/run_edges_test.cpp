// The run's paths that the everyday tests do not reach: running out of memory
// outside the data archive, exceptions from the layers below the run, an empty installation folder,
// a leftover deletion list at version 10.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <utility>

#include "../dataarchive/archive_fixture.h"
#include "base/strings.h"
#include "platform/folder_lock.h"
#include "run_fixture.h"
#include "zip/zip_exception.h"

namespace testrun {
namespace {

namespace fs = std::filesystem;
using kelvra::RunOutcome;

TEST_F(UpdateRunTest, OutOfMemoryAnywhereInTheRunEndsWithC8) {
    // The front end is where the run builds and hands over texts; an
    // allocation that fails there (or in any other unguarded part) must end
    // the run with its status, not the worker thread.
    struct Case {
        const char* event;    // the front end call that throws
        const char* version;  // recorded when the run stops
    } cases[] = {
        {"status 正在更新文件...", "8"},
        {"counter 1/2", "8"},
        {"range 0..2", "8"},
        {"counter 2/2", "9"},
        {"pos 2", "10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        SetVersions("2", "8");
        m_frontEnd.events.clear();
        bool thrown = false;
        m_frontEnd.onEvent = [&](const std::string& e) {
            if (!thrown && e == c.event) {
                thrown = true;
                throw std::bad_alloc();
            }
        };
        auto run = MakeRun();
        EXPECT_FALSE(RunInOrder(*run));
        EXPECT_TRUE(thrown);
        EXPECT_EQ(run->Outcome(), RunOutcome::kFailed);
        EXPECT_EQ(run->LastStatus().Text(), StatusOf(kelvra::IDS_NO_MEMORY, "c8"));
        EXPECT_EQ(m_frontEnd.events.back(), "status " + StatusOf(kelvra::IDS_NO_MEMORY, "c8"));
        EXPECT_EQ(CurrentVersion(), c.version);
        EXPECT_TRUE(m_frontEnd.With("close").empty());
    }
}

// RunUpdate throws nothing: whatever a layer below it raises ends as the
// failure it ended as when the front ends still caught what escaped.
static_assert(noexcept(std::declval<kelvra::CUpdateRun&>().RunUpdate()));

TEST_F(UpdateRunTest, WhatALowerLayerRaisesEndsInsideTheRun) {
    struct Case {
        const char* what;
        std::function<void(int call)> raise;  // the front end's n-th status call
        bool whileExtracting;  // raised from the reader's progress, not a status call
        std::string status;    // the last status line
        std::string detail;
    } cases[] = {
        // The reader's exceptions and running out of memory inside it end the
        // package as its own failure, with the reader's words.
        {"a ZIP error from the reader",
         [](int) { kelvra::CZipException::Raise(kelvra::kErrBadCrc, "updater"); }, true,
         StatusOf(kelvra::IDS_EXTRACT_FAILED, "c7"), "the package cannot be read"},
        {"memory running out inside the reader", [](int) { throw std::bad_alloc(); }, true,
         StatusOf(kelvra::IDS_EXTRACT_FAILED, "c7"), "out of memory"},
        // Memory that runs out again while the run says so: the run still
        // ends with the status line of running out of memory.
        {"memory running out twice",
         [](int call) {
             if (call <= 2) throw std::bad_alloc();
         },
         false, StatusOf(kelvra::IDS_NO_MEMORY, "c8"), ""},
        // Something no layer should raise: a failure, never the worker's end.
        {"a runtime error",
         [](int call) {
             if (call == 1) throw std::runtime_error("x");
         },
         false, StatusOf(kelvra::IDS_UPDATING), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetVersions("2", "8");
        m_frontEnd.events.clear();
        int statusCalls = 0;
        bool raised = false;
        m_frontEnd.onEvent = [&](const std::string& e) {
            if (c.whileExtracting || e.rfind("status ", 0) != 0) return;
            raised = true;
            c.raise(++statusCalls);
        };
        m_frontEnd.onStepProgress = [&](const kelvra::StepProgress& p) {
            if (!c.whileExtracting || p.phase != kelvra::StepPhase::kExtracting || raised) return;
            raised = true;
            c.raise(1);
        };
        auto run = MakeRun();
        run->SetProgressClock([now = int64_t{0}]() mutable { return now += 1000; });
        RunOutcome outcome = RunOutcome::kNotRun;
        EXPECT_NO_THROW(outcome = run->RunUpdate());
        EXPECT_TRUE(raised);
        EXPECT_EQ(outcome, RunOutcome::kFailed);
        EXPECT_EQ(run->Outcome(), RunOutcome::kFailed);
        EXPECT_FALSE(run->EndedInOrder());
        const std::vector<std::string> statuses = m_frontEnd.With("status ");
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back(), "status " + c.status);
        EXPECT_EQ(run->LastDetail(), c.detail);
        EXPECT_EQ(CurrentVersion(), "8");
        EXPECT_TRUE(m_frontEnd.With("close").empty());
        m_frontEnd.onEvent = nullptr;
        m_frontEnd.onStepProgress = nullptr;
    }
}

// Runs with the current folder set to folder, restoring it afterwards.
class InFolder {
  public:
    explicit InFolder(const std::string& folder) : m_saved(fs::current_path()) {
        fs::current_path(folder);
    }
    ~InFolder() { fs::current_path(m_saved); }

  private:
    fs::path m_saved;
};

TEST_F(UpdateRunTest, EmptyInstallationFolderIsABadInstallation) {
    // Started from a folder that looks like a game: without the check, the
    // package would land there and the version there would advance.
    const std::string started = m_dir + "/started-here";
    fs::create_directories(started);
    WriteFile(started + "/Version.ini", "[Version]\r\nCheckVersion=2\r\nCurrentVersion=9\r\n");
    WriteUpdater();
    auto run = std::make_unique<kelvra::CUpdateRun>(m_frontEnd, m_cancel, m_updater);
    run->SetPackageSet(m_set);
    run->SetInstallDir("");
    {
        InFolder in(started);
        EXPECT_FALSE(RunInOrder(*run));
    }
    EXPECT_EQ(run->Outcome(), RunOutcome::kFailed);
    EXPECT_EQ(m_frontEnd.events,
              std::vector<std::string>{"status " + StatusOf(kelvra::IDS_BAD_INSTALL, "c10")});
    EXPECT_FALSE(fs::exists(started + "/game.exe"));
    EXPECT_EQ(ReadFile(started + "/Version.ini"),
              "[Version]\r\nCheckVersion=2\r\nCurrentVersion=9\r\n");
}

TEST_F(UpdateRunTest, LeftoverDeletionListAtVersion10IsAppliedThenNoUpdateNeeded) {
    // A run that stopped between recording 10 and applying the list left it
    // behind; the next run applies it, writes the index, removes the list and
    // then says that nothing is needed.
    kelvra::test::ArchiveBuilder game;
    game.Add("maps\\a.dat", "alpha");
    game.Add("maps\\b.dat", "bravo");
    game.Add("c.dat", "charlie");
    game.WriteGame(m_install);
    WriteFile(Install("delete.lst"), "maps\\a.dat\r\nc.dat\r\n");
    SetVersions("2", "10");
    auto run = MakeRun();
    EXPECT_TRUE(RunInOrder(*run));
    EXPECT_EQ(run->Outcome(), RunOutcome::kNoUpdateNeeded);
    EXPECT_EQ(m_frontEnd.events.back(), "close");
    EXPECT_EQ(m_frontEnd.With("message"),
              std::vector<std::string>{"message " + StatusOf(kelvra::IDS_NO_UPDATE_NEEDED) +
                                       " | Kelvra Updater"});
    EXPECT_FALSE(fs::exists(Install("delete.lst")));
    const kelvra::test::LoadedArchive after = kelvra::test::LoadGame(m_install);
    ASSERT_TRUE(after.ok()) << after.error;
    EXPECT_EQ(after.Bodies(), (std::map<std::string, std::string>{{"maps\\b.dat", "bravo"}}));
    EXPECT_EQ(CurrentVersion(), "10");
}

TEST_F(UpdateRunTest, ARunOnAFolderThatAnotherRunHoldsChangesNothing) {
    SetVersions("2", "8");
    const std::string ini = VersionIniText();
    {
        platform::FolderLock other;
        ASSERT_TRUE(other.Acquire(m_install));
        auto run = MakeRun();
        EXPECT_FALSE(RunInOrder(*run));
        EXPECT_EQ(run->Outcome(), RunOutcome::kFailed);
        EXPECT_EQ(
            m_frontEnd.events,
            std::vector<std::string>{"status " + StatusOf(kelvra::IDS_ALREADY_RUNNING, "c201")});
        EXPECT_FALSE(fs::exists(Install("game.exe")));
        EXPECT_EQ(VersionIniText(), ini);
    }
    // Once the other run has ended, the folder is free; and a run that ended
    // leaves it free for the next one in the same process.
    for (const char* expected : {"10", "10"}) {
        auto run = MakeRun();
        EXPECT_TRUE(RunInOrder(*run));
        EXPECT_EQ(CurrentVersion(), expected);
    }
}

TEST_F(UpdateRunTest, CancelDuringAMergeRecordsTheStepAndStopsAtTheNextCheck) {
    // The merge is not cut short: a cancel seen while it copies bodies lets
    // the step finish and be recorded; the run then stops before the next
    // step, or, after the last one, still completes.
    struct Case {
        const char* start;
        int package;  // the one with the update pair
        const char* recorded;
        RunOutcome outcome;
        bool completionMessage;
    } cases[] = {
        {"7", 6, "8", RunOutcome::kCancelled, false},
        {"9", 8, "10", RunOutcome::kCompleted, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        for (auto& p : m_packages) p = DefaultPackage(static_cast<int>(&p - m_packages.data()));
        AddUpdatePair(&m_packages[c.package], 5);
        WriteUpdater();
        WriteEmptyGameArchive(static_cast<uint32_t>(std::stoi(c.start)));
        SetVersions("2", c.start);
        m_frontEnd.events.clear();
        base::CancelSignal cancel;  // a cancel is never taken back: one per run
        bool cancelledInMerge = false;
        m_frontEnd.onStepProgress = [&](const kelvra::StepProgress& p) {
            if (p.phase == kelvra::StepPhase::kMerging && !cancelledInMerge) {
                cancelledInMerge = true;
                cancel.Set();
            }
        };
        auto run = std::make_unique<kelvra::CUpdateRun>(m_frontEnd, cancel, m_updater);
        run->SetInstallDir(m_install);
        run->SetPackageSet(m_set);
        run->SetProgressClock([now = int64_t{0}]() mutable { return now += 1000; });
        EXPECT_EQ(RunInOrder(*run), c.outcome == RunOutcome::kCompleted);
        ASSERT_TRUE(cancelledInMerge);
        EXPECT_EQ(run->Outcome(), c.outcome);
        EXPECT_EQ(CurrentVersion(), c.recorded);
        EXPECT_FALSE(fs::exists(Install("update.kvh")));  // the merge ran to its end
        const kelvra::test::LoadedArchive after = kelvra::test::LoadGame(m_install);
        ASSERT_TRUE(after.ok()) << after.error;
        EXPECT_EQ(after.Bodies().size(), 5u);
        EXPECT_EQ(!m_frontEnd.With("message " + StatusOf(kelvra::IDS_DONE)).empty(),
                  c.completionMessage);
    }
}

}  // namespace
}  // namespace testrun
