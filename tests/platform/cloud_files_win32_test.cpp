// Reparse points that do not redirect a name. Real Windows: in a folder that
// OneDrive (or another cloud sync client) keeps, a file or folder not yet
// downloaded is a reparse point with a cloud tag, and opening it fetches it;
// only symbolic links and junctions (the name-surrogate tags) lead elsewhere.
// Wine cannot make such a reparse point: the fake of FakeCall::kReparseTag
// gives a plain file or folder the tag that Windows would show.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/fault/fault.h"
#include "platform/file.h"
#include "platform/folder_walk.h"
#include "platform/game_folder.h"
#include "tests/support/faked_calls.h"
#include "tests/support/scratch_test.h"

namespace {

using platform::EntryKind;
using platform::FakeCall;
using platform::WalkResult;

constexpr int kCloudTag = static_cast<int>(0x9000601Au);  // IO_REPARSE_TAG_CLOUD_6
constexpr int kSymlinkTag = static_cast<int>(0xA000000Cu);
constexpr int kJunctionTag = static_cast<int>(0xA0000003u);  // IO_REPARSE_TAG_MOUNT_POINT

struct Row {
    const char* name;
    bool folder;
    int tag;
    EntryKind probe;
    bool usable;  // a file opens (kNoFollow); a folder is entered
};

const Row kRows[] = {
    {"cloud.txt", false, kCloudTag, EntryKind::kFile, true},
    {"cloud folder", true, kCloudTag, EntryKind::kFolder, true},
    {"link.txt", false, kSymlinkTag, EntryKind::kOther, false},
    {"junction", true, kJunctionTag, EntryKind::kOther, false},
    {"symlinked folder", true, kSymlinkTag, EntryKind::kOther, false},
};

class CloudFilesTest : public testsupport::ScratchTest {};

TEST_F(CloudFilesTest, OnlyReparsePointsThatRedirectTheNameAreRefused) {
    for (const Row& row : kRows) {
        const std::string path = Path(row.name);
        if (row.folder) {
            ASSERT_TRUE(::CreateDirectoryA(path.c_str(), nullptr)) << row.name;
        } else {
            testsupport::WriteFile(path, "bytes");
        }
    }
    testsupport::FakedCalls fake([](FakeCall call, const std::string& path) {
        if (call != FakeCall::kReparseTag) return 0;
        for (const Row& row : kRows) {
            const std::string name = row.name;
            if (path.size() >= name.size() &&
                path.compare(path.size() - name.size(), name.size(), name) == 0)
                return row.tag;
        }
        return 0;
    });
    platform::GameFolder door(m_dir);
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(door.Probe(row.name), row.probe);
        if (row.folder) {
            platform::FolderWalk walk;
            EXPECT_EQ(walk.Enter(m_dir, {row.name}, false),
                      row.usable ? WalkResult::kEntered : WalkResult::kLink);
        } else {
            platform::File file;
            EXPECT_EQ(door.OpenFile(row.name, platform::kRead, &file), row.usable);
            if (!row.usable) EXPECT_EQ(file.LastErrorCode(), platform::kErrorNotRegularFile);
        }
    }
}

}  // namespace
