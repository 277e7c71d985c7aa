// The update run over an installation folder and an updater file made by the
// test: the Version.ini checks, the steps, cancellation, failures, and what
// the front end is told.
#include <filesystem>

#include "base/strings.h"
#include "run_fixture.h"

namespace testrun {
namespace {

namespace fs = std::filesystem;
using kelvra::RunOutcome;
using kelvra::StringText;

std::string Status(unsigned id, const char* code = "") {
    return "status " + StatusOf(id, code);
}

TEST_F(UpdateRunTest, VersionFileChecks) {
    struct Case {
        const char* ini;  // nullptr: no Version.ini at all
        const char* status;
        RunOutcome outcome;
    } cases[] = {
        {nullptr, "102c10", RunOutcome::kFailed},
        {"[Version]\r\nCurrentVersion=3\r\n", "102c10", RunOutcome::kFailed},
        {"[Version]\r\nCheckVersion=\r\nCurrentVersion=3\r\n", "102c10", RunOutcome::kFailed},
        {"[Version]\r\nCheckVersion=3\r\nCurrentVersion=3\r\n", "103c11", RunOutcome::kFailed},
        {"[Version]\r\nCheckVersion=2\r\n", "102c3", RunOutcome::kFailed},
        {"[Version]\r\nCheckVersion=2abc\r\nCurrentVersion=0\r\n", "103c5", RunOutcome::kFailed},
        {"[Version]\r\nCheckVersion=2\r\nCurrentVersion=abc\r\n", "103c5", RunOutcome::kFailed},
        {"[version]\r\ncheckversion=2\r\ncurrentversion=10\r\n", "110",
         RunOutcome::kNoUpdateNeeded},
        {"[Version]\r\nCheckVersion=2\r\nCurrentVersion=25\r\n", "110",
         RunOutcome::kNoUpdateNeeded},
        {"[Version]\r\nCheckVersion=2\r\nCurrentVersion=-1\r\n", "110",
         RunOutcome::kNoUpdateNeeded},
        {"[Version]\r\nCheckVersion=2\r\nCurrentVersion=99999999999999\r\n", "110",
         RunOutcome::kNoUpdateNeeded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini ? c.ini : "(no Version.ini)");
        fs::remove(Install("Version.ini"));
        if (c.ini) WriteVersionIni(c.ini);
        m_frontEnd.events.clear();
        auto run = MakeRun();
        const std::string id(c.status, 3);
        const std::string expected = Status(std::stoul(id), c.status + 3);
        EXPECT_EQ(RunInOrder(*run), c.outcome == RunOutcome::kNoUpdateNeeded);
        EXPECT_EQ(run->Outcome(), c.outcome);
        if (c.outcome == RunOutcome::kNoUpdateNeeded) {
            const std::vector<std::string> want = {
                "pos 1", Status(kelvra::IDS_DONE),
                "message " + std::string(StringText(kelvra::IDS_NO_UPDATE_NEEDED)) +
                    " | Kelvra Updater",
                "close"};
            EXPECT_EQ(m_frontEnd.events, want);
        } else {
            EXPECT_EQ(m_frontEnd.events, std::vector<std::string>{expected});
        }
        // Nothing was extracted and the file is as it was.
        EXPECT_FALSE(fs::exists(Install("game.exe")));
        if (c.ini) {
            EXPECT_EQ(VersionIniText(), c.ini);
        }
    }
}

TEST_F(UpdateRunTest, FullRunAppliesEveryPackageInOrder) {
    SetVersions("2", "1");
    m_packages[4].push_back({"maps\\north\\new.dat", "a new folder from a package"});
    auto run = MakeRun();
    std::vector<std::string> versionsSeen;  // CurrentVersion whenever the bar moves
    m_frontEnd.onEvent = [&](const std::string& e) {
        if (e.rfind("pos ", 0) == 0) versionsSeen.push_back(CurrentVersion());
    };
    EXPECT_TRUE(RunInOrder(*run));
    EXPECT_EQ(run->Outcome(), RunOutcome::kCompleted);
    EXPECT_EQ(run->StartVersion(), 1u);
    EXPECT_EQ(run->Version(), 10u);

    std::vector<std::string> want = {Status(kelvra::IDS_UPDATING), "range 0..9"};
    for (int i = 1; i <= 9; ++i) {
        want.push_back("counter " + std::to_string(i) + "/9");
        want.push_back("pos " + std::to_string(i));
    }
    want.push_back(Status(kelvra::IDS_DONE));
    want.push_back("message " + std::string(StringText(kelvra::IDS_DONE)) + " | Kelvra Updater");
    want.push_back("close");
    EXPECT_EQ(m_frontEnd.events, want);
    // The record follows each step, never runs ahead of it.
    EXPECT_EQ(versionsSeen,
              (std::vector<std::string>{"2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    EXPECT_EQ(CurrentVersion(), "10");
    EXPECT_EQ(ReadFile(Install("game.exe")).substr(0, 7), "game 10");
    for (int i = 1; i <= 9; ++i)
        EXPECT_EQ(ReadFile(Install("step" + std::to_string(i) + ".txt")),
                  "from " + std::to_string(i));
    EXPECT_EQ(ReadFile(Install("maps/north/new.dat")), "a new folder from a package");
    EXPECT_FALSE(run->Merged());
}

TEST_F(UpdateRunTest, StartVersionChoosesTheFirstPackage) {
    struct Case {
        const char* start;
        int steps;
    } cases[] = {{"4", 6}, {"9", 1}, {" 7 ", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        fs::remove_all(m_install);
        fs::create_directories(m_install);
        m_frontEnd.events.clear();
        SetVersions("2", c.start);
        auto run = MakeRun();
        EXPECT_TRUE(RunInOrder(*run));
        const int first = 10 - c.steps;  // the version the run starts at
        auto counters = m_frontEnd.With("counter ");
        ASSERT_EQ(counters.size(), static_cast<size_t>(c.steps));
        EXPECT_EQ(counters.front(), "counter 1/" + std::to_string(c.steps));
        EXPECT_EQ(m_frontEnd.With("range ").at(0), "range 0.." + std::to_string(c.steps));
        // Only the packages from index first-1 on were extracted.
        for (int v = 1; v <= 9; ++v)
            EXPECT_EQ(fs::exists(Install("step" + std::to_string(v) + ".txt")), v >= first) << v;
        EXPECT_EQ(CurrentVersion(), "10");
    }
}

TEST_F(UpdateRunTest, CancelBetweenStepsKeepsTheRecordedVersion) {
    SetVersions("2", "1");
    auto run = MakeRun();
    m_frontEnd.onEvent = [&](const std::string& e) {
        if (e == "pos 2") m_cancel.Set();
    };
    EXPECT_FALSE(RunInOrder(*run));
    EXPECT_EQ(run->Outcome(), RunOutcome::kCancelled);
    EXPECT_EQ(CurrentVersion(), "3");
    EXPECT_EQ(m_frontEnd.events.back(), "pos 2");  // no further text
    EXPECT_FALSE(fs::exists(Install("step3.txt")));

    // The next run resumes with the step that did not happen.
    m_frontEnd.events.clear();
    m_frontEnd.onEvent = nullptr;
    base::CancelSignal fresh;
    kelvra::CUpdateRun again(m_frontEnd, fresh, m_updater);
    again.SetInstallDir(m_install);
    again.SetPackageSet(m_set);
    EXPECT_TRUE(RunInOrder(again));
    EXPECT_EQ(m_frontEnd.With("counter ").front(), "counter 1/7");
    EXPECT_EQ(CurrentVersion(), "10");
}

TEST_F(UpdateRunTest, CancelInsideAnExtractionEndsWithoutText) {
    SetVersions("2", "1");
    m_packages[1].push_back({"third.txt", "not reached"});
    auto run = MakeRun();
    m_frontEnd.onEvent = [&](const std::string& e) {
        if (e == "counter 2/9") m_cancel.Set();
    };
    EXPECT_TRUE(RunInOrder(*run));  // a cancel inside the extraction counts as an orderly end
    EXPECT_EQ(run->Outcome(), RunOutcome::kCancelled);
    EXPECT_EQ(m_frontEnd.events.back(), "counter 2/9");
    EXPECT_EQ(CurrentVersion(), "2");
    // The first entry of the package is out, the check after it stopped the rest.
    EXPECT_EQ(ReadFile(Install("game.exe")).substr(0, 6), "game 3");
    EXPECT_FALSE(fs::exists(Install("step2.txt")));
    EXPECT_FALSE(fs::exists(Install("third.txt")));
}

TEST_F(UpdateRunTest, CancelDuringTheLastEntryStillCountsAsCancelled) {
    SetVersions("2", "9");
    auto run = MakeRun();
    // The cancel arrives while the package's only entry is written; the entry
    // fits one buffer and is complete, but the check after it ends the step.
    m_packages[8] = {{"only.txt", "one entry"}};
    WriteUpdater();
    run->SetPackageSet(m_set);
    m_frontEnd.onEvent = [&](const std::string& e) {
        if (e == "counter 1/1") m_cancel.Set();
    };
    EXPECT_TRUE(RunInOrder(*run));
    EXPECT_EQ(run->Outcome(), RunOutcome::kCancelled);
    EXPECT_EQ(ReadFile(Install("only.txt")), "one entry");
    EXPECT_EQ(CurrentVersion(), "9");
}

TEST_F(UpdateRunTest, PackageWithoutEntriesIsAStep) {
    SetVersions("2", "8");
    m_packages[7].clear();
    auto run = MakeRun();
    EXPECT_TRUE(RunInOrder(*run));
    EXPECT_EQ(CurrentVersion(), "10");
    EXPECT_EQ(run->Outcome(), RunOutcome::kCompleted);
}

// Every way a package can be unreadable ends the step with 105 + "c7", keeps
// the recorded version and leaves the process alive.
TEST_F(UpdateRunTest, DamagedPackageFailsTheStep) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&, const ziptest::ZipLayout&)> damage;
    } cases[] = {
        {"compressed data", [](auto& z, const auto& at) { z[at.dataOffsets[0] + 3] ^= 0x55; }},
        {"no end record", [](auto& z, const auto& at) { z[at.endRecordOffset] = 'X'; }},
        {"central directory", [](auto& z, const auto& at) { z[at.directoryOffset + 1] = 0; }},
        {"central directory offset",
         [](auto& z, const auto& at) { z[at.endRecordOffset + 19] = 0x7F; }},
        {"local header", [](auto& z, const auto&) { z[0] = 'Q'; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_install);
        fs::create_directories(m_install);
        m_frontEnd.events.clear();
        SetVersions("2", "3");
        WriteUpdater();
        // Package index 3 (step 4 -> 5) is damaged in place inside the updater file.
        std::string file = ReadFile(m_updater);
        std::vector<uint8_t> zip = m_zips[3];
        c.damage(zip, m_layouts[3]);
        file.replace(m_set.GetPackageOffset(3), zip.size(), std::string(zip.begin(), zip.end()));
        WriteFile(m_updater, file);

        auto run = MakeRun();
        EXPECT_FALSE(RunInOrder(*run));
        EXPECT_EQ(run->Outcome(), RunOutcome::kFailed);
        EXPECT_EQ(m_frontEnd.events.back(), Status(kelvra::IDS_EXTRACT_FAILED, "c7"));
        EXPECT_EQ(m_frontEnd.With("counter ").back(), "counter 2/7");
        EXPECT_EQ(CurrentVersion(), "4");
        EXPECT_EQ(run->LastStatus().Text(),
                  std::string(StringText(kelvra::IDS_EXTRACT_FAILED)) + "c7");
    }
}

TEST_F(UpdateRunTest, UnwritableTargetFailsTheStep) {
    SetVersions("2", "1");
    fs::create_directories(Install("step1.txt"));  // a folder where a file must go
    auto run = MakeRun();
    EXPECT_FALSE(RunInOrder(*run));
    EXPECT_EQ(m_frontEnd.events.back(), Status(kelvra::IDS_EXTRACT_FAILED, "c7"));
    EXPECT_EQ(CurrentVersion(), "1");
}

TEST_F(UpdateRunTest, IncompleteUpdaterIsRefusedBeforeAnyChange) {
    struct Case {
        const char* what;
        std::function<void()> spoil;
    } cases[] = {
        {"cut by one byte",
         [this] {
             std::string f = ReadFile(m_updater);
             WriteFile(m_updater, f.substr(0, f.size() - 1));
         }},
        {"only the image", [this] { WriteFile(m_updater, std::string(kImageSize, 'I')); }},
        {"table never written", [this] { m_set = kelvra::PackageSet(); }},
        {"no such file", [this] { fs::remove(m_updater); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_frontEnd.events.clear();
        SetVersions("2", "1");
        WriteUpdater();
        c.spoil();
        auto run = MakeRun();
        EXPECT_FALSE(RunInOrder(*run));
        EXPECT_EQ(m_frontEnd.events,
                  std::vector<std::string>{Status(kelvra::IDS_EXTRACT_FAILED, "c12")});
        EXPECT_EQ(CurrentVersion(), "1");
        EXPECT_FALSE(fs::exists(Install("game.exe")));
    }
}

TEST_F(UpdateRunTest, BytesBehindThePackagesDoNotMatter) {
    SetVersions("2", "8");
    WriteUpdater(std::string(5000, 'S'));  // a signature appended by signing
    auto run = MakeRun();
    EXPECT_TRUE(RunInOrder(*run));
    EXPECT_EQ(CurrentVersion(), "10");
}

TEST_F(UpdateRunTest, UpdatePairGoesToTheDataArchive) {
    // Update files that the merge cannot read: the step hands them over, the
    // merge reports its own failure, and the version stays.
    SetVersions("2", "5");
    m_packages[4] = {{"update.kvf", "body"}, {"update.kvh", "not an index"}};
    auto run = MakeRun();
    EXPECT_FALSE(RunInOrder(*run));
    EXPECT_EQ(run->Outcome(), RunOutcome::kFailed);
    EXPECT_TRUE(run->Merged());
    EXPECT_EQ(CurrentVersion(), "5");
    // The bar goes back to the last recorded step after the merge's status.
    EXPECT_EQ(m_frontEnd.events.back(), "pos 0");
    const std::string last = m_frontEnd.With("status ").back();
    EXPECT_NE(last, Status(kelvra::IDS_UPDATING));
    EXPECT_EQ(run->LastStatus().Text(), last.substr(7));
    EXPECT_TRUE(fs::exists(Install("update.kvh")));  // left for the next run
}

TEST_F(UpdateRunTest, HalfAPairIsNoHandOff) {
    SetVersions("2", "8");
    m_packages[7] = {{"update.kvh", "only the index"}};
    auto run = MakeRun();
    EXPECT_TRUE(RunInOrder(*run));
    EXPECT_FALSE(run->Merged());
    EXPECT_EQ(CurrentVersion(), "10");
}

TEST_F(UpdateRunTest, UnwritableVersionFileFails) {
    SetVersions("2", "8");
    auto run = MakeRun();
    // The record cannot replace Version.ini once the folder is swapped out
    // for a file after the first step.
    m_frontEnd.onEvent = [&](const std::string& e) {
        if (e == "counter 1/2") {
            fs::rename(Install("Version.ini"), m_dir + "/saved.ini");
            fs::create_directories(Install("Version.ini"));
        }
    };
    EXPECT_FALSE(RunInOrder(*run));
    EXPECT_EQ(m_frontEnd.events.back(), Status(kelvra::IDS_STORE_INFO_FAILED, "c9"));
    EXPECT_EQ(run->Version(), 9u);
}

TEST_F(UpdateRunTest, FreeSpaceIsComparedStrictlyIn64Bits) {
    EXPECT_TRUE(kelvra::CUpdateRun::HasFreeSpace(m_dir, 0));
    EXPECT_FALSE(kelvra::CUpdateRun::HasFreeSpace(m_dir, UINT64_MAX));
    EXPECT_FALSE(
        kelvra::CUpdateRun::HasFreeSpace(m_dir, uint64_t{1} << 62));  // above 4 GiB, in full
}

TEST_F(UpdateRunTest, DeletionListThatCannotReachTheIndexIsNotCompletion) {
    // The last package brings a deletion list but the game has no readable
    // index: the steps are recorded, the run says the list failed instead of
    // "done", and the list stays for the next run.
    SetVersions("2", "9");
    m_packages[8] = {{"delete.lst", "maps\\a.dat\r\n"}};
    fs::remove(Install("data.kvh"));
    {
        auto run = MakeRun();
        EXPECT_FALSE(RunInOrder(*run));
        EXPECT_EQ(run->Outcome(), RunOutcome::kFailed);
        EXPECT_EQ(m_frontEnd.events.back(), Status(kelvra::IDS_BAD_INSTALL, "c103"));
        EXPECT_EQ(CurrentVersion(), "10");
        EXPECT_TRUE(fs::exists(Install("delete.lst")));
    }
    // The next run finds version 10 and the list still there: it fails the same
    // way until the index is back, and never claims that nothing was needed.
    auto again = MakeRun();
    EXPECT_FALSE(RunInOrder(*again));
    EXPECT_EQ(m_frontEnd.events.back(), Status(kelvra::IDS_BAD_INSTALL, "c103"));
}

}  // namespace
}  // namespace testrun
