// A game on a file system that cannot sync a folder (EINVAL, as several
// network, FUSE and encrypted file systems answer): the merge's new index is
// in place, so the merge is done; reporting it failed would make every rerun
// merge the same update again and fail again. A real I/O error still fails.
#include <gtest/gtest.h>

#include "archive_fixture.h"
#include "child_run.h"

namespace kelvra {
namespace {

using test::ArchiveBuilder;
using test::LoadedArchive;
using test::LoadGame;
using test::RunInChild;
using testsupport::ScratchFolder;

TEST(FolderSync, AMergeOnAFileSystemWithoutFolderSyncSucceeds) {
    struct Case {
        const char* error;
        int status;  // the child's exit status: 0 or the code's number
    };
    const Case cases[] = {{"EINVAL", 0}, {"ENOTSUP", 0}, {"EIO", 108}};
    for (const Case& c : cases) {
        ScratchFolder dir;
        ArchiveBuilder game;
        game.image().header.version = 4;
        game.Add("Tables\\Goods.dat", "old goods");
        game.WriteGame(dir.path());
        ArchiveBuilder update;
        update.image().header.version = 5;
        update.Add("Tables\\Goods.dat", "new goods");
        update.WriteUpdate(dir.path());

        // The first folder sync of the run, the one after the new index, fails so.
        test::SetEnvironment("KELVRA_FAULT_ERROR", c.error);
        const int status = RunInChild(test::ChildOp::kMerge, dir.path(), "fsync-folder:1");
        test::SetEnvironment("KELVRA_FAULT_ERROR", "");
        EXPECT_EQ(status, c.status) << c.error;
        LoadedArchive after = LoadGame(dir.path());
        ASSERT_TRUE(after.ok()) << c.error << ": " << after.error;
        EXPECT_EQ(after.Body("Tables\\Goods.dat"), "new goods") << c.error;
    }
}

}  // namespace
}  // namespace kelvra
