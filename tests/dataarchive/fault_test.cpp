// Failures and crashes in the middle of the writes: each is injected through
// the platform's KELVRA_FAULT in a child run (see child_run.h). A failed or
// killed run leaves an index that decodes, with every entry inside data.kvf,
// and running the step again reaches the same archive.
#include <gtest/gtest.h>

#include <map>

#include "archive_fixture.h"
#include "child_run.h"
#include "dataarchive/data_archive.h"

namespace kelvra {
namespace {

using test::ArchiveBuilder;
using test::ChildOp;
using test::LoadedArchive;
using test::LoadGame;
using test::RunInChild;
using testsupport::Exists;
using testsupport::ReadBytes;
using testsupport::ScratchFolder;

// A game with a free range, an update that replaces one entry with a body of
// the same size (whose old body the old index refers to until the new one is
// in place) and adds two, one of them appended.
void WriteMergeFixture(const ScratchFolder& dir) {
    ArchiveBuilder game;
    game.image().header.version = 4;
    game.Add("Tables\\Goods.dat", "old goods, 20 bytes.");
    game.Add("Tables\\Items.dat", "items");
    game.AddFree(12);
    game.WriteGame(dir.path());
}

void WriteUpdateFixture(const ScratchFolder& dir) {
    ArchiveBuilder update;
    update.image().header.version = 5;
    update.Add("Tables\\Goods.dat", "new goods, 20 bytes!");
    update.Add("Maps\\m1.map", "twelve bytes");
    update.Add("Maps\\m2.map", std::string(700000, 'm'));  // more than one copy buffer
    update.WriteUpdate(dir.path());
}

// Files of the folder by name, for "everything is as it was".
std::map<std::string, std::vector<uint8_t>> Snapshot(const ScratchFolder& dir) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const std::string& name : testsupport::ListFolder(dir.path()))
        files[name] = ReadBytes(dir / name);
    return files;
}

struct WriteFault {
    const char* fault;
    int status;  // the child's exit status: the code's number
};

TEST(Faults, AFailedIndexWriteLeavesTheOldIndexAndTheUpdate) {
    const WriteFault faults[] = {
        {"open-write:1:data.kvh", 108},  // the temporary index cannot be created
        {"write:1:data.kvh", 108},       // nor written
        {"fsync:1:data.kvh", 108},       // nor flushed
        {"fsync:1:data.kvf", 108},       // the copied bodies cannot be made durable
        {"rename:1:data.kvh", 108},      // the new index cannot replace the old
        {"write:1:data.kvf", 107},       // a body copy fails
        {"write:3:data.kvf", 107},       // a later one
        {"open-write:1:data.kvf", 107},
    };
    for (const auto& f : faults) {
        ScratchFolder dir;
        WriteMergeFixture(dir);
        WriteUpdateFixture(dir);
        auto before = Snapshot(dir);
        const LoadedArchive old = LoadGame(dir.path());
        EXPECT_EQ(RunInChild(ChildOp::kMerge, dir.path(), f.fault), f.status) << f.fault;
        auto after = Snapshot(dir);
        // The old index still describes the old archive, body for body: the
        // merge wrote no byte that it refers to.
        const LoadedArchive failed = LoadGame(dir.path());
        ASSERT_TRUE(failed.ok()) << f.fault << ": " << failed.error;
        EXPECT_TRUE(failed.Bodies() == old.Bodies()) << f.fault;
        // Only data.kvf may differ (bodies copied before the failure); no
        // temporary file is left behind.
        EXPECT_EQ(after.size(), before.size()) << f.fault;
        for (const auto& [name, bytes] : before) {
            if (name != "data.kvf") {
                EXPECT_TRUE(after[name] == bytes) << f.fault << ": " << name;
            }
        }
        // And the step can be run again to the end.
        ASSERT_TRUE(CDataArchive(dir.path()).MergeUpdate().IsOk()) << f.fault;
        LoadedArchive done = LoadGame(dir.path());
        ASSERT_TRUE(done.ok()) << f.fault << ": " << done.error;
        EXPECT_EQ(done.Body("Maps\\m1.map"), "twelve bytes") << f.fault;
    }
}

TEST(Faults, AFailedIndexWriteKeepsTheDeletionList) {
    ScratchFolder dir;
    WriteMergeFixture(dir);
    testsupport::WriteFile(dir / "delete.lst", "Tables\\Items.dat\n");
    auto before = Snapshot(dir);
    EXPECT_EQ(RunInChild(ChildOp::kFinish, dir.path(), "rename:1:data.kvh"), 2);
    EXPECT_TRUE(Snapshot(dir) == before);  // data.kvh as it was, delete.lst still there

    EXPECT_EQ(RunInChild(ChildOp::kFinish, dir.path(), ""), 0);
    EXPECT_FALSE(Exists(dir / "delete.lst"));
    EXPECT_EQ(LoadGame(dir.path()).Find("Tables\\Items.dat"), nullptr);
}

// The outcome a run without interruption reaches, as entries and their bodies.
struct Outcome {
    std::map<std::string, std::string> bodies;
    int32_t fileCount = 0;
    uint32_t version = 0;
    bool operator==(const Outcome&) const = default;
};

Outcome OutcomeOf(const LoadedArchive& archive) {
    return Outcome{archive.Bodies(), archive.image.header.fileCount, archive.image.header.version};
}

// Kills the child right before its n-th write, flush, open for writing,
// rename or deletion, for every n until a run gets through; after each kill
// the archive on disk must hold exactly the old or the new version, entry by
// entry and body for body, and a rerun of the step must reach the outcome of
// an undisturbed run.
template <typename Setup, typename Rerun>
void KillAtEveryStep(ChildOp op, Setup setup, Rerun rerun) {
    Outcome expected;
    {
        ScratchFolder dir;
        setup(dir);
        ASSERT_EQ(RunInChild(op, dir.path(), ""), 0);
        LoadedArchive done = LoadGame(dir.path());
        ASSERT_TRUE(done.ok()) << done.error;
        expected = OutcomeOf(done);
    }
    int kills = 0;
    for (int n = 1; n < 100; ++n) {
        ScratchFolder dir;
        setup(dir);
        std::vector<uint8_t> oldIndex = ReadBytes(dir / "data.kvh");
        const Outcome old = OutcomeOf(LoadGame(dir.path()));
        int status = RunInChild(op, dir.path(), "kill:" + std::to_string(n));
        if (status == 0) break;  // fewer than n calls: every point has been tried
        ASSERT_EQ(status, test::kKilled) << "kill at " << n;
        ++kills;
        LoadedArchive crashed = LoadGame(dir.path());
        ASSERT_TRUE(crashed.ok()) << "kill at " << n << ": " << crashed.error;
        const bool oldWhole = ReadBytes(dir / "data.kvh") == oldIndex && OutcomeOf(crashed) == old;
        EXPECT_TRUE(oldWhole || OutcomeOf(crashed) == expected)
            << "kill at " << n << ": the archive is neither the old version nor the new one";

        rerun(dir);
        LoadedArchive after = LoadGame(dir.path());
        ASSERT_TRUE(after.ok()) << "rerun after kill at " << n << ": " << after.error;
        EXPECT_TRUE(OutcomeOf(after) == expected) << "rerun after kill at " << n;
        for (const std::string& name : testsupport::ListFolder(dir.path())) {
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << "kill at " << n << ": " << name;
        }
    }
    EXPECT_GE(kills, 5);  // at the least: create, write, flush, rename, delete
}

TEST(Faults, AMergeKilledAtAnyMomentConvergesWhenTheStepIsRepeated) {
    KillAtEveryStep(
        ChildOp::kMerge,
        [](const ScratchFolder& dir) {
            WriteMergeFixture(dir);
            WriteUpdateFixture(dir);
        },
        [](const ScratchFolder& dir) {
            // The repeated step extracts its package again, then merges.
            WriteUpdateFixture(dir);
            ASSERT_EQ(RunInChild(ChildOp::kMerge, dir.path(), ""), 0);
            EXPECT_FALSE(Exists(dir / "update.kvh"));
        });
}

TEST(Faults, AFinishKilledAtAnyMomentConvergesWhenRunAgain) {
    KillAtEveryStep(
        ChildOp::kFinish,
        [](const ScratchFolder& dir) {
            ArchiveBuilder game;
            game.Add("a.dat", "a");
            game.Add("Tables\\b.dat", "bb");
            game.Add("Tables\\c.dat", "ccc");
            for (int i = 0; i < 701; ++i) game.AddFree(1);
            game.WriteGame(dir.path());
            testsupport::WriteFile(dir / "delete.lst", "Tables\\b.dat\r\na.dat\r\n");
        },
        [](const ScratchFolder& dir) {
            // Rerun as after a merge, so the index is written again even when
            // the list was already consumed.
            ASSERT_EQ(RunInChild(ChildOp::kFinishMerged, dir.path(), ""), 0);
            EXPECT_FALSE(Exists(dir / "delete.lst"));
        });
}

}  // namespace
}  // namespace kelvra
