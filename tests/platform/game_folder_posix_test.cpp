// What POSIX lets another user plant in a game folder: FIFOs, links, devices.
// None is opened, none blocks, and a name that cannot be looked at is never
// taken as missing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/file.h"
#include "platform/folder_lock.h"
#include "platform/game_folder.h"
#include "tests/support/scratch_test.h"

namespace {

using testsupport::WriteFile;
using PlantedTest = testsupport::ScratchTest;

enum class Plant { kFifo, kLinkToFile, kLinkToFolder, kDanglingLink, kLinkToDevice, kFolder };

void Make(Plant plant, const std::string& path, const std::string& elsewhere) {
    switch (plant) {
        case Plant::kFifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
            break;
        case Plant::kLinkToFile:
            WriteFile(elsewhere, "outside");
            ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
            break;
        case Plant::kLinkToFolder:
            ASSERT_EQ(::symlink("/tmp", path.c_str()), 0);
            break;
        case Plant::kDanglingLink:
            ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
            break;
        case Plant::kLinkToDevice:
            ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
            break;
        case Plant::kFolder:
            ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
            break;
    }
}

// Every planted kind under every fixed name the run opens: refused at once,
// never followed, never waited on, and not "missing".
TEST_F(PlantedTest, NothingButARegularFileIsOpenedOrLocked) {
    const Plant plants[] = {Plant::kFifo,         Plant::kLinkToFile,   Plant::kLinkToFolder,
                            Plant::kDanglingLink, Plant::kLinkToDevice, Plant::kFolder};
    const char* names[] = {"Version.ini", "data.kvf", "update.kvf", "delete.lst",
                           "KelvraUpdate.lock"};
    for (Plant plant : plants) {
        for (const char* name : names) {
            m_scratch.Clear();
            const std::string outside = Path("outside-target");
            Make(plant, Path(name), outside);
            platform::GameFolder door(m_dir);
            SCOPED_TRACE(std::string(name) + " plant " + std::to_string(static_cast<int>(plant)));

            EXPECT_NE(door.Probe(name), platform::EntryKind::kMissing);
            EXPECT_NE(door.Probe(name), platform::EntryKind::kFile);
            platform::File file;
            EXPECT_FALSE(door.OpenFile(name, platform::kRead | platform::kWrite, &file));
            EXPECT_FALSE(door.OpenFile(name, platform::kRead, &file));
            platform::FolderLock lock;
            EXPECT_FALSE(lock.AcquireAt(door.Path(name)));
            EXPECT_FALSE(lock.HeldElsewhere());
            // The link's target was neither made nor changed.
            if (plant == Plant::kLinkToFile) {
                EXPECT_EQ(testsupport::ReadFile(outside), "outside");
            }
            if (plant == Plant::kDanglingLink) {
                EXPECT_FALSE(testsupport::Exists(outside));
            }
        }
    }
}

TEST_F(PlantedTest, ANameThatCannotBeLookedAtIsAnErrorNotMissing) {
    // A link that points at itself: every look through it fails with ELOOP.
    ASSERT_EQ(::symlink("loop", Path("loop").c_str()), 0);
    platform::GameFolder door(m_dir);
    int error = 0;
    EXPECT_EQ(door.Probe("loop/delete.lst", &error), platform::EntryKind::kError);
    EXPECT_NE(error, 0);
    EXPECT_FALSE(door.RemoveFile("loop/delete.lst"));
}

TEST_F(PlantedTest, APlainOpenOfAFifoReturnsAtOnce) {
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0666), 0);
    platform::File file;
    // Without a writer a blocking open would never return; this one refuses.
    EXPECT_FALSE(file.Open(Path("pipe"), platform::kRead));
    EXPECT_EQ(file.LastErrorCode(), platform::kErrorNotRegularFile);
    EXPECT_FALSE(file.Open("/dev/null", platform::kRead | platform::kWrite));
}

}  // namespace
