// The game folder's door on both systems: names are found as Windows and Wine
// find them, and only "not found" is missing.
#include "platform/game_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/paths.h"
#include "tests/support/scratch_test.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;
using GameFolderTest = testsupport::ScratchTest;

void MakeFolder(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::u8path(path));
}

// Paths are UTF-8 here, as in the program: made through the platform's file,
// which takes them so on Windows too (a stream would read them as ANSI).
void MakeFile(const std::string& path) {
    platform::File file;
    ASSERT_TRUE(file.Open(path, platform::kWrite | platform::kCreate)) << path;
    ASSERT_TRUE(file.Write("x", 1));
}

// root and a '/'-separated relative path joined by the platform: a
// std::filesystem path would take a UTF-8 name as ANSI on Windows.
std::string Under(const std::string& root, const std::string& relative) {
    std::string path = root;
    std::string part;
    for (char ch : relative + "/") {
        if (ch == '/') {
            path = platform::JoinFolder(path, part);
            part.clear();
        } else {
            part += ch;
        }
    }
    return path;
}

// Each case: what the folder holds, the name asked for, and the path the door
// gives (relative to the folder, with '/').
struct SpellingCase {
    std::vector<std::string> files;
    std::string asked;
    std::string found;
};

TEST_F(GameFolderTest, EveryPartKeepsTheSpellingOnDisk) {
    const SpellingCase cases[] = {
        {{"Game.exe"}, "game.exe", "Game.exe"},
        {{"Game.exe"}, "GAME.EXE", "Game.exe"},
        {{"Bin/Render.dll"}, "bin/render.DLL", "Bin/Render.dll"},
        {{"Bin/Render.dll"}, "BIN\\new.dll", "Bin/new.dll"},
        {{"Version.ini"}, "version.ini", "Version.ini"},
        {{"data.kvh"}, "DATA.KVH", "data.kvh"},
        {{}, "New/Thing.txt", "New/Thing.txt"},
        // Only ASCII letters fold: the archive's rule and Wine's.
        {{"\xC3\x84rger.txt"}, "\xC3\xA4rger.txt", "\xC3\xA4rger.txt"},
        {{"\xE8\xAF\xB4\xE6\x98\x8E.txt"},
         "\xE8\xAF\xB4\xE6\x98\x8E.TXT",
         "\xE8\xAF\xB4\xE6\x98\x8E.txt"},
    };
    for (const SpellingCase& c : cases) {
        m_scratch.Clear();
        for (const std::string& f : c.files) {
            const std::string path = Under(m_dir, f);
            MakeFolder(platform::ParentFolder(path));
            MakeFile(path);
        }
        platform::GameFolder door(m_dir);
        EXPECT_EQ(door.Path(c.asked), Under(m_dir, c.found)) << c.asked;
    }
}

TEST_F(GameFolderTest, ANameMadeByTheRunIsFoundInAnotherCase) {
    MakeFolder(Path("Sub"));
    platform::GameFolder door(m_dir);
    // The folder is listed once (a name it lacks), then the run makes a file.
    EXPECT_EQ(door.MatchName(Path("Sub"), "missing.txt"), "missing.txt");
    WriteFile(Path("Sub/Made.txt"), "x");
    door.NoteMade(Path("Sub"), "Made.txt");
    EXPECT_EQ(door.MatchName(Path("Sub"), "MADE.TXT"), "Made.txt");
}

// One look for the first name a folder is asked for; at the second the folder
// is listed, and later names come from that listing (the run holds the folder
// locked, so no other program makes names there meanwhile). A package that
// replaces thousands of files in one folder costs one listing, not a look per
// file. The file made behind the door's back shows which way a name was found.
TEST_F(GameFolderTest, AFolderAskedForASecondNameIsListedOnce) {
    WriteFile(Path("Data.kvh"), "x");
    WriteFile(Path("Data.kvf"), "x");
    platform::GameFolder door(m_dir);
    // Asked as spelled: a look finds them on every system.
    EXPECT_EQ(door.MatchName(m_dir, "Data.kvh"), "Data.kvh");
    EXPECT_EQ(door.MatchName(m_dir, "Data.kvf"), "Data.kvf");
    WriteFile(Path("Late.txt"), "x");
    EXPECT_EQ(door.MatchName(m_dir, "late.txt"), "late.txt");
    // A door of its own lists the folder afresh.
    platform::GameFolder fresh(m_dir);
    EXPECT_EQ(fresh.MatchName(m_dir, "LATE.TXT"), "Late.txt");
}

// The run keeps one door for all its steps: a file it removed through the
// door is gone from the listing, and a file made later under that name keeps
// the spelling it is made with.
TEST_F(GameFolderTest, ANameTheDoorRemovedIsNoLongerMatched) {
    WriteFile(Path("Update.kvh"), "x");
    WriteFile(Path("Data.kvh"), "x");
    platform::GameFolder door(m_dir);
    EXPECT_EQ(door.MatchName(m_dir, "data.kvh"), "Data.kvh");
    EXPECT_EQ(door.MatchName(m_dir, "update.kvh"), "Update.kvh");  // listed by now
    ASSERT_TRUE(door.RemoveFile("UPDATE.KVH"));
    EXPECT_FALSE(std::filesystem::exists(Path("Update.kvh")));
    EXPECT_EQ(door.MatchName(m_dir, "update.KVH"), "update.KVH");
    EXPECT_EQ(door.MatchName(m_dir, "DATA.KVH"), "Data.kvh");
}

TEST_F(GameFolderTest, ProbeTellsMissingFromEverythingElse) {
    WriteFile(Path("file.txt"), "x");
    MakeFolder(Path("folder"));
    platform::GameFolder door(m_dir);
    EXPECT_EQ(door.Probe("nothing.txt"), platform::EntryKind::kMissing);
    // A file where a folder on the way should be: the name cannot exist.
    EXPECT_EQ(door.Probe("file.txt/below.txt"), platform::EntryKind::kMissing);
    EXPECT_EQ(door.Probe("FILE.TXT"), platform::EntryKind::kFile);
    EXPECT_EQ(door.Probe("Folder"), platform::EntryKind::kFolder);
}

TEST_F(GameFolderTest, OpenAndRemoveTakeRegularFilesOnly) {
    WriteFile(Path("Delete.lst"), "list");
    MakeFolder(Path("update.kvh"));
    platform::GameFolder door(m_dir);

    platform::File file;
    ASSERT_TRUE(door.OpenFile("delete.lst", platform::kRead, &file));
    file.Close();
    EXPECT_FALSE(door.OpenFile("update.kvh", platform::kRead, &file));
    EXPECT_EQ(file.LastErrorCode(), platform::kErrorNotRegularFile);
    EXPECT_FALSE(door.OpenFile("missing", platform::kRead, &file));
    EXPECT_TRUE(platform::IsNotFoundError(file.LastErrorCode()));

    int error = 0;
    EXPECT_FALSE(door.RemoveFile("UPDATE.KVH", &error));
    EXPECT_EQ(error, platform::kErrorNotRegularFile);
    EXPECT_TRUE(std::filesystem::is_directory(Path("update.kvh")));
    EXPECT_TRUE(door.RemoveFile("DELETE.LST"));
    EXPECT_FALSE(testsupport::Exists(Path("Delete.lst")));
    EXPECT_TRUE(door.RemoveFile("never-there"));
}

}  // namespace
