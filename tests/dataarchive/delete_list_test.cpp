// The deletion list: how delete.lst is read, and the final step that applies
// it and writes the index back.
#include "dataarchive/delete_list.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "archive_fixture.h"
#include "dataarchive/data_archive.h"

namespace kelvra {
namespace {

using test::ArchiveBuilder;
using test::LoadedArchive;
using test::LoadGame;
using testsupport::Exists;
using testsupport::ReadBytes;
using testsupport::ScratchFolder;
using testsupport::WriteFile;

std::vector<std::string> Parse(const std::string& text) {
    return ParseDeleteList(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(DeleteListText, LinesAsTheTextModeLineReaderGivesThem) {
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        std::string text;
        V paths;
    };
    const std::vector<Case> cases = {
        {"LF", "a\\b.dat\nc.dat\n", V{"a\\b.dat", "c.dat"}},
        {"CR LF", "a\\b.dat\r\nc.dat\r\n", V{"a\\b.dat", "c.dat"}},
        {"last line without LF", "a\nb", V{"a", "b"}},
        {"tab ends the path", "Tables\\Goods.dat\tremoved in 1.3\n", V{"Tables\\Goods.dat"}},
        {"spaces belong to the name", " x.dat \n", V{" x.dat "}},
        {"empty lines are empty paths", "\n\r\n", V{"", ""}},
        {"a lone CR stays", "a\rb\n", V{"a\rb"}},
        {"Ctrl-Z ends the text",
         "a\n\x1A"
         "b\n",
         V{"a"}},
        {"zero byte ends the path", std::string("ab\0cd\n", 6), V{"ab"}},
        {"empty file", "", V{}},
    };
    for (const auto& c : cases) EXPECT_EQ(Parse(c.text), c.paths) << c.what;
}

TEST(DeleteListText, LinesLongerThan2047BytesAreTakenInPieces) {
    std::string longLine(2047 + 2047 + 10, 'p');
    std::vector<std::string> paths = Parse(longLine + "\nnext\n");
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths[0].size(), 2047u);
    EXPECT_EQ(paths[1].size(), 2047u);
    EXPECT_EQ(paths[2].size(), 10u);
    EXPECT_EQ(paths[3], "next");
    // Exactly 2047 bytes: the LF is read by the next call, as an empty line.
    EXPECT_EQ(Parse(std::string(2047, 'q') + "\n").size(), 2u);
}

class FinishTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_game.image().header.version = 10;
        m_game.image().header.reserved.fill(0x5A);
        m_game.Add("Tables\\Goods.dat", "goods");
        m_game.Add("Tables\\Items.dat", "items");
        m_game.Add("Tables\\Zero.dat", "");
        m_game.Add("root.dat", "root");
        m_game.AddFree(3);
    }
    // ApplyDeleteList, then SaveIndex when the caller would call it.
    bool Finish(bool merged, ArchiveReport* report = nullptr) {
        bool listExisted = Exists(m_dir / "delete.lst");
        CDataArchive archive(m_dir.path());
        bool ok = archive.ApplyDeleteList().IsOk();
        if (ok && (merged || listExisted)) ok = archive.SaveIndex().IsOk();
        if (report) *report = archive.Report();
        return ok;
    }

    ScratchFolder m_dir;
    ArchiveBuilder m_game;
};

TEST_F(FinishTest, ListedEntriesLeaveTheIndexAndTheListGoesAfterTheWrite) {
    m_game.WriteGame(m_dir.path());
    WriteFile(m_dir / "delete.lst",
              "tables\\goods.dat\tjunk after a tab\r\n"
              "Tables/Goods.dat\r\n"  // the same file again: nothing left to remove
              "Tables\r\n"            // a folder: nothing
              "root.dat \r\n"         // trailing space: no match
              "Tables\\Zero.dat\r\n"
              "\r\n");
    ArchiveReport report;
    ASSERT_TRUE(Finish(false, &report));
    EXPECT_EQ(report.removed, 2u);
    EXPECT_TRUE(report.indexWritten);
    EXPECT_FALSE(Exists(m_dir / "delete.lst"));

    LoadedArchive after = LoadGame(m_dir.path());
    ASSERT_TRUE(after.ok()) << after.error;
    EXPECT_EQ(after.image.header.fileCount, 4 - 2);
    EXPECT_EQ(after.image.header.version, 10u);  // the index keeps its own header
    EXPECT_EQ(after.image.header.reserved, m_game.image().header.reserved);
    EXPECT_EQ(after.Find("Tables\\Goods.dat"), nullptr);
    EXPECT_EQ(after.Find("Tables\\Zero.dat"), nullptr);
    EXPECT_EQ(after.Body("root.dat"), "root");
    ASSERT_EQ(after.image.root.subfolders.size(), 1u);  // the folder stays
    // The goods' range joined the list; the empty entry added none.
    ASSERT_EQ(after.image.freeList.size(), 2u);
    EXPECT_EQ(after.image.freeList[1]->name, "Goods.dat");
    EXPECT_EQ(after.image.freeList[1]->length, 5u);
    EXPECT_EQ(ReadBytes(m_dir / "data.kvf"), m_game.data());  // bodies untouched
}

TEST_F(FinishTest, CrLfAndLfListsRemoveTheSameEntries) {
    std::vector<uint8_t> results[2];
    const char* lists[] = {"Tables\\Items.dat\nroot.dat\n", "Tables\\Items.dat\r\nroot.dat\r\n"};
    for (int i = 0; i < 2; ++i) {
        ScratchFolder dir;
        m_game.WriteGame(dir.path());
        WriteFile(dir / "delete.lst", lists[i]);
        CDataArchive archive(dir.path());
        ASSERT_TRUE(archive.ApplyDeleteList().IsOk());
        ASSERT_TRUE(archive.SaveIndex().IsOk());
        EXPECT_EQ(archive.Report().removed, 2u);
        results[i] = ReadBytes(dir / "data.kvh");
    }
    EXPECT_EQ(results[0], results[1]);
}

TEST_F(FinishTest, NoListAndNoMergeWritesNothing) {
    m_game.WriteGame(m_dir.path());
    std::vector<uint8_t> before = ReadBytes(m_dir / "data.kvh");
    CDataArchive archive(m_dir.path());
    ASSERT_TRUE(archive.ApplyDeleteList().IsOk());
    ASSERT_TRUE(archive.SaveIndex().IsOk());  // nothing applied, nothing trimmed
    EXPECT_FALSE(archive.Report().indexWritten);
    EXPECT_EQ(ReadBytes(m_dir / "data.kvh"), before);
}

TEST_F(FinishTest, AnEmptyListIsConsumedAndTheIndexRewritten) {
    m_game.image().header.magic = {'X', 'Y', 'Z'};  // not judged here; written back as KVH
    m_game.WriteGame(m_dir.path());
    std::vector<uint8_t> before = ReadBytes(m_dir / "data.kvh");
    before[0] = 'K';
    before[1] = 'V';
    before[2] = 'H';
    WriteFile(m_dir / "delete.lst", "");
    ArchiveReport report;
    ASSERT_TRUE(Finish(false, &report));
    EXPECT_TRUE(report.indexWritten);
    EXPECT_EQ(report.removed, 0u);
    EXPECT_FALSE(Exists(m_dir / "delete.lst"));
    EXPECT_EQ(ReadBytes(m_dir / "data.kvh"), before);
}

// 700 records stay; 701 are cut to 500 by dropping the smallest (the front of
// the list as read), their lengths added to the lost-space total.
TEST_F(FinishTest, LongFreeListsAreTrimmedWhenTheIndexIsWritten) {
    for (size_t count : {size_t{700}, size_t{701}}) {
        ScratchFolder dir;
        ArchiveBuilder game;
        game.Add("a.dat", "a");
        for (size_t i = 0; i < count; ++i) {
            game.AddFree(static_cast<uint32_t>(count - i), "r" + std::to_string(count - i));
        }
        game.image().lostSpace = 100;
        game.WriteGame(dir.path());
        std::vector<uint8_t> before = ReadBytes(dir / "data.kvh");

        CDataArchive archive(dir.path());
        ASSERT_TRUE(archive.ApplyDeleteList().IsOk());
        ASSERT_TRUE(archive.SaveIndex().IsOk());  // as after a merge: the caller asks
        LoadedArchive after = LoadGame(dir.path());
        ASSERT_TRUE(after.ok()) << after.error;
        if (count == 700) {
            EXPECT_FALSE(archive.Report().indexWritten);
            EXPECT_EQ(ReadBytes(dir / "data.kvh"), before);
            continue;
        }
        EXPECT_TRUE(archive.Report().indexWritten);
        EXPECT_EQ(archive.Report().freeRangesTrimmed, 201u);
        ASSERT_EQ(after.image.freeList.size(), 500u);
        EXPECT_EQ(after.image.freeList.front()->length, 202u);
        EXPECT_EQ(after.image.freeList.back()->length, 701u);
        EXPECT_EQ(after.image.lostSpace, 100u + 201u * 202u / 2u);  // 1 + 2 + ... + 201
    }
}

TEST_F(FinishTest, AnIndexThatCannotBeReadStopsTheStepAndKeepsTheList) {
    m_game.WriteGame(m_dir.path());
    WriteFile(m_dir / "delete.lst", "root.dat\n");
    std::vector<uint8_t> good = ReadBytes(m_dir / "data.kvh");
    std::vector<uint8_t> malformed(good.begin(), good.end() - 10);
    testsupport::WriteFile(m_dir / "data.kvh", malformed);

    CDataArchive archive(m_dir.path());
    EXPECT_FALSE(archive.ApplyDeleteList().IsOk());
    EXPECT_NE(archive.LastError().find("malformed"), std::string::npos) << archive.LastError();
    EXPECT_TRUE(archive.SaveIndex().IsOk());  // nothing was applied: nothing to write
    EXPECT_FALSE(archive.Report().indexWritten);
    EXPECT_EQ(ReadBytes(m_dir / "data.kvh"), malformed);
    EXPECT_TRUE(Exists(m_dir / "delete.lst"));

    std::filesystem::remove(m_dir / "data.kvh");
    CDataArchive again(m_dir.path());
    EXPECT_FALSE(again.ApplyDeleteList().IsOk());
    EXPECT_TRUE(Exists(m_dir / "delete.lst"));
    EXPECT_FALSE(Exists(m_dir / "data.kvh"));
}

TEST_F(FinishTest, TheListStaysUntilTheIndexHoldsItsRemovals) {
    m_game.WriteGame(m_dir.path());
    WriteFile(m_dir / "delete.lst", "root.dat\n");
    CDataArchive archive(m_dir.path());
    ASSERT_TRUE(archive.ApplyDeleteList().IsOk());
    EXPECT_TRUE(Exists(m_dir / "delete.lst"));  // applied in memory only so far
    ASSERT_TRUE(archive.SaveIndex().IsOk());
    EXPECT_FALSE(Exists(m_dir / "delete.lst"));
}

}  // namespace
}  // namespace kelvra
