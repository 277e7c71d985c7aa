// Entry names as the file system would take them: control bytes are damage,
// and a name that ends in a separator with no data is a folder whatever its
// attributes say. Both systems.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/zip_builder.h"
#include "zip/zip_package.h"

namespace {

namespace fs = std::filesystem;
using kelvra::CZipException;
using kelvra::CZipPackage;
using ziptest::Bytes;
using ziptest::TestEntry;
using namespace std::string_literals;

class EntryNamesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_target = m_dir.File("game");
        fs::create_directories(m_target);
        m_archive = m_dir.File("updater.bin");
    }
    void Open(CZipPackage& zip, const Bytes& archive) {
        testsupport::WriteFile(m_archive, archive);
        zip.Open(m_archive, 0, archive.size(), kelvra::kOpenExisting, 0);
    }
    std::string Target(const std::string& relative) const {
        return (fs::path(m_target) / fs::path(relative)).string();
    }

    testsupport::ScratchFolder m_dir;
    std::string m_target;
    std::string m_archive;
};

TEST_F(EntryNamesTest, AControlByteInAStoredNameIsADamagedArchiveBeforeAnythingIsWritten) {
    struct Case {
        std::string name;
        uint32_t attributes;
        std::string data;
    } cases[] = {
        // The folder ".." once it is cut at the zero: its attributes went to the
        // game folder's parent.
        {"..\0/"s, 0x10, ""},
        {"..\0"s, 0x10, ""},
        // "game.exe" once cut: a damaged body was written into it.
        {"game.exe\0.bad"s, 0x20, "damaged body"},
        {"sub/\0x"s, 0x20, "x"},
        {"a\x01.txt", 0x20, "x"},
        {"tab\there.txt", 0x20, "x"},
        {"new\nline/", 0x10, ""},
        {"unit\x1f.txt", 0x20, "x"},
    };
    for (const Case& c : cases) {
        testsupport::WriteFile(Target("game.exe"), "old game");
        const Bytes archive = ziptest::BuildZip({
            {.name = "first.txt", .data = "first"},
            {.name = c.name, .data = c.data, .externalAttr = c.attributes},
        });
        CZipPackage zip;
        int cause = 0;
        try {
            Open(zip, archive);
        } catch (const CZipException& e) {
            cause = e.m_nCause;
        }
        EXPECT_EQ(cause, CZipException::kCauseBadArchive) << c.name.size();
        zip.Close(true);
        EXPECT_EQ(testsupport::ListFolder(m_target), std::vector<std::string>{"game.exe"});
        EXPECT_EQ(testsupport::ReadFile(Target("game.exe")), "old game");
        EXPECT_EQ(testsupport::ListFolder(m_dir.path()),
                  (std::vector<std::string>{"game", "updater.bin"}));
    }
}

TEST_F(EntryNamesTest, ANameEndingInASeparatorWithNoDataIsAFolderWhateverItsAttributes) {
    struct Case {
        std::string name;
        uint32_t attributes;
        uint16_t method;
    } cases[] = {
        {"jar/", 0, 8},               // jar writers: deflated, no attributes
        {"unix/", 0x41ED0000, 0},     // Info-ZIP on Unix, Go: only a Unix folder mode
        {"mac\\", 0, 0},              // a '\' separator
        {"dos/", 0x10, 0},            // the folder attribute, as before
        {"deep/er/", 0x81A40000, 0},  // a file mode on a folder name
    };
    std::vector<TestEntry> entries;
    for (const Case& c : cases) {
        entries.push_back(
            {.name = c.name, .data = "", .method = c.method, .externalAttr = c.attributes});
        entries.push_back({.name = c.name + "inside.txt", .data = c.name});
    }
    CZipPackage zip;
    Open(zip, ziptest::BuildZip(entries));
    for (uint16_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(zip.IsDirectoryEntry(i), i % 2 == 0) << entries[i].name;
        ASSERT_TRUE(zip.ExtractEntry(i, m_target, true, nullptr, nullptr, nullptr, 65535))
            << entries[i].name;
    }
    for (const Case& c : cases) {
        std::string folder = c.name.substr(0, c.name.size() - 1);
        EXPECT_TRUE(fs::is_directory(Target(folder))) << c.name;
        EXPECT_EQ(testsupport::ReadFile(Target(folder + "/inside.txt")), c.name);
    }
}

TEST_F(EntryNamesTest, ANameEndingInASeparatorWithDataIsNoFolder) {
    CZipPackage zip;
    Open(zip, ziptest::BuildZip({{.name = "full/", .data = "data", .externalAttr = 0}}));
    EXPECT_FALSE(zip.IsDirectoryEntry(0));
    // The file has no name of its own below the folder: nothing is made.
    EXPECT_FALSE(zip.ExtractEntry(0, m_target, true, nullptr, nullptr, nullptr, 65535));
    EXPECT_TRUE(testsupport::ListFolder(m_target).empty());
}

}  // namespace
