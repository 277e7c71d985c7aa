// Removing and inserting entries by archive path, on the archive model.
#include "dataarchive/archive_tree.h"

#include <gtest/gtest.h>

#include "archive_fixture.h"
#include "dataarchive/archive_model.h"

namespace kelvra {
namespace {

using test::AddFile;
using test::AddFolder;

class ArchiveTreeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ArchiveFolder& root = m_archive.Root();
        ArchiveFolder& tables = AddFolder(root, "Tables");
        AddFile(tables, "Goods.dat", 100, 10);
        AddFile(tables, "Goods.dat", 200, 20);  // a second of the same name: never reached
        AddFile(tables, "Empty.dat", 300, 0);
        AddFolder(tables, "Sub");
        AddFile(root, "root.dat", 400, 4);
        AddFolder(root, "Lonely").files.push_back(std::make_unique<ArchiveEntry>());
        m_archive.Root().subfolders[1]->files[0]->name = "only.dat";
        m_archive.Root().subfolders[1]->files[0]->length = 7;
        m_archive.SetFileCount(5);
    }

    ArchiveFolder& Tables() { return *m_archive.Root().subfolders[0]; }

    ArchiveModel m_archive;
};

TEST_F(ArchiveTreeTest, RemovingTakesTheFirstMatchIgnoringAsciiCase) {
    EXPECT_TRUE(m_archive.RemoveEntry("tables\\goods.DAT"));
    ASSERT_EQ(Tables().files.size(), 2u);
    EXPECT_EQ(Tables().files[0]->offset, 200u);  // the second one stays
    ASSERT_EQ(m_archive.FreeRanges().size(), 1u);
    const ArchiveEntry& freed = *m_archive.FreeRanges()[0];
    EXPECT_EQ(freed.name, "Goods.dat");
    EXPECT_EQ(freed.offset, 100u);
    EXPECT_EQ(freed.length, 10u);
    EXPECT_EQ(m_archive.FileCount(), 4);
}

TEST_F(ArchiveTreeTest, SlashAndBackslashNameTheSameEntry) {
    EXPECT_TRUE(m_archive.RemoveEntry("Tables/Goods.dat"));
    EXPECT_TRUE(m_archive.RemoveEntry("Tables\\Goods.dat"));
    EXPECT_EQ(m_archive.FileCount(), 3);
    EXPECT_EQ(Tables().files.size(), 1u);
}

TEST_F(ArchiveTreeTest, PathsThatNameNoFileRemoveNothing) {
    const char* paths[] = {
        "Tables\\Goods",        // only the start of a name
        "\\Tables\\Goods.dat",  // leading separator
        "Tables\\Goods.dat\\",  // trailing separator
        "Tables\\\\Goods.dat",  // two separators in a row
        "Tables",               // a folder
        "Tables\\Sub",          // a folder below
        "",                     // an empty line of a list
        "Tables\\Goods.dat ",   // trailing space
        "Missing\\Goods.dat",
        "root.dat\\x",
    };
    for (const char* path : paths) EXPECT_FALSE(m_archive.RemoveEntry(path)) << path;
    EXPECT_EQ(m_archive.FileCount(), 5);
    EXPECT_TRUE(m_archive.FreeRanges().empty());
    EXPECT_EQ(Tables().files.size(), 3u);
}

TEST_F(ArchiveTreeTest, EmptyEntryIsRemovedWithoutAFreeRange) {
    EXPECT_TRUE(m_archive.RemoveEntry("Tables\\Empty.dat"));
    EXPECT_EQ(m_archive.FileCount(), 4);
    EXPECT_TRUE(m_archive.FreeRanges().empty());
}

TEST_F(ArchiveTreeTest, AFolderStaysWhenItsLastFileGoes) {
    EXPECT_TRUE(m_archive.RemoveEntry("Lonely\\only.dat"));
    ASSERT_EQ(m_archive.Root().subfolders.size(), 2u);
    EXPECT_EQ(m_archive.Root().subfolders[1]->name, "Lonely");
    EXPECT_TRUE(m_archive.Root().subfolders[1]->files.empty());
    EXPECT_TRUE(m_archive.RemoveEntry("root.dat"));  // a file of the root: its name alone
    EXPECT_EQ(m_archive.FileCount(), 3);
}

std::unique_ptr<ArchiveEntry> Entry(const std::string& name) {
    auto e = std::make_unique<ArchiveEntry>();
    e->name = name;
    return e;
}

TEST_F(ArchiveTreeTest, InsertingCreatesMissingFoldersAtTheEnd) {
    m_archive.InsertEntry("New\\Deeper\\n.dat", Entry("n.dat"));
    ASSERT_EQ(m_archive.Root().subfolders.size(), 3u);
    ArchiveFolder& created = *m_archive.Root().subfolders[2];
    EXPECT_EQ(created.name, "New");
    ASSERT_EQ(created.subfolders.size(), 1u);
    EXPECT_EQ(created.subfolders[0]->name, "Deeper");
    ASSERT_EQ(created.subfolders[0]->files.size(), 1u);
    EXPECT_EQ(created.subfolders[0]->files[0]->name, "n.dat");

    m_archive.InsertEntry("top.dat", Entry("top.dat"));
    EXPECT_EQ(m_archive.Root().files.back()->name, "top.dat");
}

TEST_F(ArchiveTreeTest, InsertingReusesAFolderThatDiffersOnlyInCase) {
    m_archive.InsertEntry("TABLES\\x.dat", Entry("x.dat"));
    EXPECT_EQ(m_archive.Root().subfolders.size(), 2u);
    EXPECT_EQ(Tables().name, "Tables");
    EXPECT_EQ(Tables().files.back()->name, "x.dat");
}

TEST_F(ArchiveTreeTest, InsertingSplitsOnlyAtBackslashesAndKeepsTheEntrysName) {
    m_archive.InsertEntry("A\\x.dat", Entry("x.dat"));
    EXPECT_EQ(m_archive.Root().subfolders.back()->name, "A");
    m_archive.InsertEntry("B/y.dat", Entry("kept"));  // a slash is part of a name here
    EXPECT_EQ(m_archive.Root().files.back()->name, "kept");
    EXPECT_EQ(m_archive.Root().subfolders.size(), 3u);
}

// GBK: 0xB1 0x5C is one character whose trail byte is the backslash.
TEST(ArchivePaths, DoubleByteCharacterWithBackslashTrailDoesNotSplit) {
    const std::string folderName = "\xB1\x5C\xC3\xFB";  // two characters
    ArchiveFolder root;
    InsertEntryAt(root, folderName + "\\a.dat", Entry("a.dat"));
    ASSERT_EQ(root.subfolders.size(), 1u);
    EXPECT_EQ(root.subfolders[0]->name, folderName);

    // Removal steps over the same characters, so the entry is found again.
    EXPECT_TRUE(UnlinkEntry(root, folderName + "\\a.dat") != nullptr);
    InsertEntryAt(root, folderName + "\\b.dat", Entry("b.dat"));
    EXPECT_TRUE(UnlinkEntry(root, folderName + "/b.dat") != nullptr);
}

// Where each component of a path ends, by code page 936 rules: a lead byte
// (0x81-0xFE) takes the byte after it, whatever that byte is.
TEST(ArchivePaths, ComponentsEndAtSeparatorsThatAreCharactersOfTheirOwn) {
    struct Case {
        const char* what;
        std::string path;
        bool slashToo;
        std::vector<size_t> ends;
    };
    const Case cases[] = {
        {"plain", "a\\bc\\d", false, {1, 4, 6}},
        {"trail 0x5C of \xBB\x5C", "\xBB\x5C\xD7\xD3\\x", false, {4, 6}},
        {"trail 0x2F is no slash", "\xBB\x2F/x", true, {2, 4}},
        {"slash only when asked", "a/b\\c", false, {3, 5}},
        {"slash when asked", "a/b\\c", true, {1, 3, 5}},
        {"a lead byte at the end stands alone", "x\\\xBB", false, {1, 3}},
        {"0x80 and 0xFF are single bytes", "\x80\\\xFF\\y", false, {1, 3, 5}},
    };
    for (const auto& c : cases) {
        std::vector<size_t> ends;
        for (size_t pos = 0;;) {
            size_t end = ArchivePathComponentEnd(c.path, pos, c.slashToo);
            ends.push_back(end);
            if (end == c.path.size()) break;
            pos = end + 1;
        }
        EXPECT_EQ(ends, c.ends) << c.what;
    }
}

TEST(ArchivePaths, NamesCompareIgnoringOnlyAsciiCase) {
    EXPECT_TRUE(NamesEqual("Goods.DAT", "goods.dat"));
    EXPECT_FALSE(NamesEqual("\xC4", "\xE4"));  // no case folding beyond ASCII
    EXPECT_FALSE(NamesEqual("a", "a "));
    EXPECT_FALSE(NamesEqual("[", "{"));  // 0x5B and 0x7B differ by 0x20 but are not letters
    // A trail byte is part of its character, not a letter: 0x81 0x41 and
    // 0x81 0x61 are two different characters.
    EXPECT_FALSE(NamesEqual("\x81\x41", "\x81\x61"));
    EXPECT_TRUE(NamesEqual("\x81\x41X", "\x81\x41x"));
    EXPECT_EQ(FoldName("\x81\x41"
                       "AB\xBB\x5C"),
              "\x81\x41"
              "ab\xBB\x5C");
}

}  // namespace
}  // namespace kelvra
