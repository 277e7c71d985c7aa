// Archive paths are code page 936 bytes whatever the player's own code page:
// a merge and a deletion list under a Western setting split 籠子 (0xBB 0x5C
// 0xD7 0xD3), whose first trail byte is a backslash, as one folder name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "archive_fixture.h"
#include "child_run.h"
#include "dataarchive/data_archive.h"

namespace kelvra {
namespace {

using test::ArchiveBuilder;
using test::LoadedArchive;
using test::LoadGame;
using testsupport::ScratchFolder;

const std::string kCage = "\xBB\x5C";                // 籠
const std::string kCageFolder = kCage + "\xD7\xD3";  // 籠子

// Sets the POSIX updater's code-page setting for the test's duration (the
// Windows build takes the system's, which the Wine tests vary).
class WesternCodePage {
  public:
    WesternCodePage() {
        if (const char* old = std::getenv("KELVRA_CODEPAGE")) m_old = old;
        test::SetEnvironment("KELVRA_CODEPAGE", "1252");
    }
    ~WesternCodePage() { test::SetEnvironment("KELVRA_CODEPAGE", m_old.value_or("")); }

  private:
    std::optional<std::string> m_old;
};

TEST(ArchiveCodePage, MergeAndDeletionListSplitByCodePage936UnderAWesternSetting) {
    WesternCodePage western;
    ScratchFolder dir;
    ArchiveBuilder game;
    game.AddIn({kCageFolder}, "a.dat", "old a");
    game.AddIn({kCageFolder}, "b.dat", "b");
    game.AddIn({}, "top.dat", "top");
    game.WriteGame(dir.path());
    ArchiveBuilder update;
    update.AddIn({kCageFolder}, "a.dat", "new a!");  // replaces the entry
    update.AddIn({kCageFolder}, kCage + ".dat", "cage");
    update.WriteUpdate(dir.path());

    ASSERT_TRUE(CDataArchive(dir.path()).MergeUpdate().IsOk());
    LoadedArchive merged = LoadGame(dir.path());
    ASSERT_TRUE(merged.ok()) << merged.error;
    ASSERT_EQ(merged.image.root.subfolders.size(), 1u);  // no folder "\xBB" beside it
    const ArchiveFolder& cage = *merged.image.root.subfolders[0];
    EXPECT_EQ(cage.name, kCageFolder);
    ASSERT_EQ(cage.files.size(), 3u);
    EXPECT_EQ(cage.files[0]->name, "b.dat");
    EXPECT_EQ(cage.files[1]->name, "a.dat");
    EXPECT_EQ(cage.files[2]->name, kCage + ".dat");
    EXPECT_EQ(merged.image.header.fileCount, 3 - 1 + 2);
    EXPECT_EQ(merged.Body(kCageFolder + "\\a.dat"), "new a!");

    // One line with a backslash, one with a slash, and one that is only the
    // folder's first byte: that names nothing.
    testsupport::WriteFile(dir / "delete.lst", kCageFolder + "\\b.dat\r\n" + kCageFolder + "/" +
                                                   kCage + ".dat\r\n" + "\xBB\\a.dat\r\n");
    CDataArchive finish(dir.path());
    ASSERT_TRUE(finish.ApplyDeleteList().IsOk());
    ASSERT_TRUE(finish.SaveIndex().IsOk());
    EXPECT_EQ(finish.Report().removed, 2u);
    LoadedArchive done = LoadGame(dir.path());
    ASSERT_TRUE(done.ok()) << done.error;
    ASSERT_EQ(done.image.root.subfolders.size(), 1u);
    ASSERT_EQ(done.image.root.subfolders[0]->files.size(), 1u);
    EXPECT_EQ(done.image.root.subfolders[0]->files[0]->name, "a.dat");
    EXPECT_EQ(done.image.header.fileCount, 2);
}

}  // namespace
}  // namespace kelvra
