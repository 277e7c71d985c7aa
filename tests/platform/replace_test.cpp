// The one durable replacement, natively and under Wine: whole or not at all,
// no temporary left on any way out, and temporaries whose names always fit.
#include "platform/replace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file.h"
#include "tests/support/scratch_test.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;
using ReplaceTest = testsupport::ScratchTest;

TEST_F(ReplaceTest, CommitReplacesTheTargetAndLeavesNoTemporary) {
    WriteFile(Path("data.kvh"), "old");
    platform::Replacement r;
    ASSERT_TRUE(r.Create(Path("data.kvh")));
    EXPECT_EQ(platform::ParentFolder(r.TemporaryPath()), m_dir);
    ASSERT_TRUE(r.file().Write("new bytes", 9));
    EXPECT_EQ(ReadFile(Path("data.kvh")), "old");  // nothing visible before the commit
    ASSERT_TRUE(r.Commit());
    EXPECT_EQ(ReadFile(Path("data.kvh")), "new bytes");
    EXPECT_EQ(FileCount(), 1u);
}

TEST_F(ReplaceTest, EveryWayOutButTheCommitRemovesTheTemporary) {
    WriteFile(Path("a.txt"), "old");
    {
        platform::Replacement dropped;
        ASSERT_TRUE(dropped.Create(Path("a.txt")));
        ASSERT_TRUE(dropped.file().Write("x", 1));
    }
    platform::Replacement abandoned;
    ASSERT_TRUE(abandoned.Create(Path("a.txt")));
    abandoned.Abandon();
    EXPECT_FALSE(abandoned.Commit());
    {
        // A writer that opens the temporary file itself.
        platform::Replacement reserved;
        reserved.Reserve(Path("a.txt"));
        platform::File f;
        ASSERT_TRUE(f.Open(reserved.TemporaryPath(), platform::kWrite | platform::kCreate));
    }
    EXPECT_EQ(ReadFile(Path("a.txt")), "old");
    EXPECT_EQ(FileCount(), 1u);
}

TEST_F(ReplaceTest, AFailedRenameKeepsTheOldFileAndRemovesTheTemporary) {
    // A folder of the target's name cannot be replaced by a file.
    fs::create_directories(Path("game.exe"));
    WriteFile(Path("game.exe") + "/inside", "kept");
    platform::Replacement r;
    ASSERT_TRUE(r.Create(Path("game.exe")));
    ASSERT_TRUE(r.file().Write("x", 1));
    EXPECT_FALSE(r.Commit());
    EXPECT_EQ(r.FailedStep(), platform::ReplaceStep::kRename);
    EXPECT_NE(r.LastErrorCode(), 0);
    EXPECT_EQ(ReadFile(Path("game.exe") + "/inside"), "kept");
    EXPECT_EQ(FileCount(), 0u);
}

TEST_F(ReplaceTest, ACreateInAMissingFolderFailsAndTouchesNothing) {
    platform::Replacement r;
    EXPECT_FALSE(r.Create(Path("missing/a.txt")));
    EXPECT_EQ(r.FailedStep(), platform::ReplaceStep::kCreate);
    EXPECT_FALSE(r.Commit());
    EXPECT_TRUE(fs::is_empty(m_dir));
}

TEST_F(ReplaceTest, ATemporaryNameLeftByAKilledRunIsPassedOver) {
    // The names this process would pick next, left by an earlier process with
    // the same number; the replacement must take another name, and its commit
    // then removes them as leftovers.
    WriteFile(Path("out.zip"), "old");
    const std::string next = platform::TemporaryPathBeside(Path("out.zip"));
    const std::string probe = next.substr(0, next.rfind('.', next.size() - 5));
    const unsigned counter = static_cast<unsigned>(std::stoul(next.substr(probe.size() + 1)));
    for (unsigned n = counter + 1; n <= counter + 3; ++n)
        WriteFile(probe + "." + std::to_string(n) + ".tmp", "stale");
    platform::Replacement r;
    ASSERT_TRUE(r.Create(Path("out.zip")));
    ASSERT_TRUE(r.file().Write("new", 3));
    ASSERT_TRUE(r.Commit());
    EXPECT_EQ(ReadFile(Path("out.zip")), "new");
    EXPECT_EQ(FileCount(), 1u);
}

TEST_F(ReplaceTest, ABatchRemovesTheLeftoversOfEveryTargetItReplaces) {
    // A killed earlier run left temporaries of a.dll and b.dll (one of them in
    // the long-name form); c.txt.1.2.tmp belongs to a file this batch does not
    // replace. The batch reads the folder once and must still find them all.
    const std::string longName(250, 'b');
    WriteFile(Path("a.dll.77.0.tmp"), "x");
    WriteFile(platform::TemporaryPathFor(Path(longName), 78, 3), "x");
    WriteFile(Path("c.txt.1.2.tmp"), "x");
    platform::FolderSyncBatch batch;
    for (const std::string& name : {std::string("a.dll"), longName}) {
        platform::Replacement r;
        ASSERT_TRUE(r.Create(Path(name)));
        ASSERT_TRUE(r.file().Write("new", 3));
        ASSERT_TRUE(r.Commit());
    }
    ASSERT_TRUE(batch.SyncFolders());
    EXPECT_EQ(ReadFile(Path("a.dll")), "new");
    EXPECT_EQ(ReadFile(Path(longName)), "new");
    EXPECT_FALSE(fs::exists(Path("a.dll.77.0.tmp")));
    EXPECT_TRUE(fs::exists(Path("c.txt.1.2.tmp")));
    EXPECT_EQ(FileCount(), 3u);
}

// A run's sweep lists a folder at its first commit there and removes the
// leftovers found then, for commits inside batches and outside alike; a
// temporary that appears later is not looked for again (in a locked game
// folder only the run itself makes temporaries, and renames them away).
TEST_F(ReplaceTest, ASweepListsAFolderOnceForTheWholeRun) {
    WriteFile(Path("a.dll.77.0.tmp"), "x");
    WriteFile(Path("b.dll.77.1.tmp"), "x");
    platform::LeftoverSweep sweep;
    auto replace = [&](const std::string& name) {
        platform::Replacement r;
        ASSERT_TRUE(r.Create(Path(name)));
        ASSERT_TRUE(r.file().Write("new", 3));
        ASSERT_TRUE(r.Commit());
    };
    {
        platform::FolderSyncBatch batch;
        replace("a.dll");
        ASSERT_TRUE(batch.SyncFolders());
    }
    EXPECT_FALSE(fs::exists(Path("a.dll.77.0.tmp")));
    WriteFile(Path("c.dll.78.0.tmp"), "x");
    replace("b.dll");
    replace("c.dll");
    EXPECT_FALSE(fs::exists(Path("b.dll.77.1.tmp")));
    EXPECT_TRUE(fs::exists(Path("c.dll.78.0.tmp")));
}

TEST(TemporaryNameTest, NamesAlwaysFitTheFileNameLimit) {
    struct Case {
        size_t nameBytes;
        bool keepsTheName;
    };
    // ".4294967295.4294967295.tmp" adds 26 bytes to the name.
    const Case cases[] = {{1, true},    {100, true},  {229, true}, {230, false},
                          {244, false}, {250, false}, {255, false}};
    for (const Case& c : cases) {
        const std::string name(c.nameBytes, 'n');
        const std::string temp =
            platform::TemporaryPathFor("/g/sub/" + name, 4294967295ul, 4294967295u);
        ASSERT_EQ(platform::ParentFolder(temp), "/g/sub") << c.nameBytes;
        const std::string tempName = temp.substr(7);
        EXPECT_LE(tempName.size(), 255u) << c.nameBytes;
        EXPECT_EQ(tempName.compare(0, name.size(), name) == 0, c.keepsTheName) << c.nameBytes;
    }
    // Two long names that differ only at their end get different temporaries.
    std::string a(250, 'n'), b(250, 'n');
    b.back() = 'm';
    EXPECT_NE(platform::TemporaryPathFor(a, 1, 0), platform::TemporaryPathFor(b, 1, 0));
    EXPECT_EQ(platform::TemporaryPathFor(a, 1, 0), platform::TemporaryPathFor(a, 1, 0));
}

}  // namespace
