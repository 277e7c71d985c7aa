// POSIX: the game folder is a path of this system, never split or converted;
// entry names are converted from the package's code page to UTF-8; folders
// along an entry's path are entered without following links.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/zip_builder.h"
#include "zip/zip_package.h"

namespace {

namespace fs = std::filesystem;
using kelvra::CZipException;
using kelvra::CZipPackage;
using ziptest::Bytes;

// 说明.txt and 数据\说明.txt as a GBK package stores them.
const std::string kNoticeGbk = "\xCB\xB5\xC3\xF7.txt";
const std::string kDataGbk = "\xCA\xFD\xBE\xDD";

class EntryFoldersPosixTest : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("KELVRA_CODEPAGE", "936", 1); }
    void Open(CZipPackage& zip, const Bytes& archive) {
        const std::string path = m_dir.File("p.zip");
        testsupport::WriteFile(path, archive);
        zip.Open(path, 0, archive.size(), kelvra::kOpenExisting, 0);
    }
    int Extract(CZipPackage& zip, uint16_t index, const std::string& folder) {
        try {
            return zip.ExtractEntry(index, folder, true, nullptr, nullptr, nullptr, 65535) ? 1 : 0;
        } catch (const CZipException& e) {
            return -e.m_nCause;
        }
    }
    testsupport::ScratchFolder m_dir;
};

TEST_F(EntryFoldersPosixTest, TheGameFolderIsANativePathAndEntryNamesLandAsUtf8) {
    // Folder names that end in an odd number of non-ASCII bytes swallowed the
    // separator when read as GBK; a '\' in a folder name is a plain byte here.
    const char* folders[] = {"戏", "Kelvra 凯尔特", "back\\slash", "two\\\\", "游戏\\"};
    int n = 0;
    for (const char* name : folders) {
        const std::string beside = m_dir.File("case" + std::to_string(n++));
        const std::string game = beside + "/" + name;
        fs::create_directories(game);
        CZipPackage zip;
        Open(zip, ziptest::BuildZip({
                      {.name = kNoticeGbk, .data = "notice"},
                      {.name = kDataGbk + "/", .data = "", .method = 0, .externalAttr = 0x41ED0010},
                      {.name = kDataGbk + "\\" + kNoticeGbk, .data = "inner", .method = 0},
                      {.name = "game.exe", .data = "MZ"},
                  }));
        for (uint16_t i = 0; i < 4; ++i) EXPECT_EQ(Extract(zip, i, game), 1) << name << " " << i;
        EXPECT_EQ(testsupport::ReadFile(game + "/说明.txt"), "notice") << name;
        EXPECT_EQ(testsupport::ReadFile(game + "/数据/说明.txt"), "inner") << name;
        EXPECT_EQ(testsupport::ReadFile(game + "/game.exe"), "MZ") << name;
        EXPECT_EQ(testsupport::ListFolder(game),
                  (std::vector<std::string>{"game.exe", "数据", "说明.txt"}))
            << name;
        // Nothing beside the game folder.
        EXPECT_EQ(testsupport::ListFolder(beside), std::vector<std::string>{name}) << name;
    }
}

TEST_F(EntryFoldersPosixTest, ANameThatCannotBeConvertedIsADamagedArchive) {
    const std::string game = m_dir.File("game");
    fs::create_directories(game);
    // 0x81 0x20: a lead byte without a valid second byte; 0xFF is no GBK byte.
    const std::string names[] = {"bad\x81\x20.txt", "\xFF.txt", "\xFF/x.txt", "\xFF/"};
    for (const std::string& name : names) {
        CZipPackage zip;
        Open(zip, ziptest::BuildZip({{.name = name, .data = "", .externalAttr = 0}}));
        EXPECT_EQ(Extract(zip, 0, game), -CZipException::kCauseBadArchive) << name;
        zip.Close(true);
        EXPECT_TRUE(testsupport::ListFolder(game).empty()) << name;
    }
}

TEST_F(EntryFoldersPosixTest, FolderLinksInsideTheGameFolderAreNotFollowed) {
    const std::string game = m_dir.File("game");
    const std::string outside = m_dir.File("outside");
    fs::create_directories(game + "/a");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, game + "/sub");
    fs::create_directory_symlink(outside, game + "/a/sub");
    fs::create_directory_symlink("../../outside", game + "/a/rel");
    const char* names[] = {"sub/x.txt",   "sub/",          "sub/deeper/x.txt",
                           "a/sub/x.txt", "a\\rel\\x.txt", "a/rel/"};
    for (const char* name : names) {
        const bool folder = std::string(name).back() == '/';
        CZipPackage zip;
        Open(zip, ziptest::BuildZip({{.name = name,
                                      .data = folder ? "" : "escaped",
                                      .externalAttr = folder ? 0x41C00010u : 0x81B60020u}}));
        EXPECT_EQ(Extract(zip, 0, game), 0) << name;
        zip.Close(true);
        EXPECT_TRUE(testsupport::ListFolder(outside).empty()) << name;
        // The mode of the link's target was not touched either.
        EXPECT_EQ(static_cast<unsigned>(fs::status(outside).permissions()) & 0777,
                  static_cast<unsigned>(fs::status(m_dir.path()).permissions()) & 0777)
            << name;
    }
}

TEST_F(EntryFoldersPosixTest, TheGameFolderItselfMayBeALink) {
    const std::string real = m_dir.File("disk2/game");
    fs::create_directories(real);
    const std::string game = m_dir.File("game");
    fs::create_directory_symlink(real, game);
    CZipPackage zip;
    Open(zip,
         ziptest::BuildZip({{.name = "data/x.txt", .data = "x"}, {.name = "y.txt", .data = "y"}}));
    EXPECT_EQ(Extract(zip, 0, game), 1);
    EXPECT_EQ(Extract(zip, 1, game + "/"), 1);
    EXPECT_EQ(testsupport::ReadFile(real + "/data/x.txt"), "x");
    EXPECT_EQ(testsupport::ReadFile(real + "/y.txt"), "y");
}

}  // namespace
