// POSIX: the Unix mode in the high 16 bits of the external attributes, '\' as a
// separator that steps over double-byte characters, and an archive encrypted by
// Info-ZIP's zip.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/zip_builder.h"
#include "zip/zip_package.h"

namespace {

namespace fs = std::filesystem;
using kelvra::CZipPackage;
using ziptest::Bytes;
using ziptest::TestEntry;

unsigned ModeOf(const std::string& path) {
    return static_cast<unsigned>(fs::status(path).permissions()) & 07777;
}

class ExtractPosixTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("KELVRA_CODEPAGE", "936", 1);
        m_target = m_dir.File("game");
        fs::create_directories(m_target);
    }
    void Open(CZipPackage& zip, const Bytes& archive) {
        const std::string path = m_dir.File("p.zip");
        testsupport::WriteFile(path, archive);
        zip.Open(path, 0, archive.size(), kelvra::kOpenExisting, 0);
    }
    testsupport::ScratchFolder m_dir;
    std::string m_target;
};

TEST_F(ExtractPosixTest, UnixModeFromTheHighBitsAndReadOnlyTakesTheWriteBits) {
    // What a file gets when the archive has no Unix mode: the process's default.
    const std::string probe = m_dir.File("probe");
    std::ofstream(probe) << "x";
    const unsigned plain = ModeOf(probe);
    // Modes from the archive pass through the umask like any new file's.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const unsigned keep = ~static_cast<unsigned>(mask);
    struct Case {
        uint32_t attributes;
        unsigned mode;
    } cases[] = {
        {0x81ED0020, 0755 & keep}, {0x81B60020, 0666 & keep},    {0x81FF0020, 0777 & keep},
        {0x81B60021, 0444 & keep}, {0x89ED0020, 0755 & keep},  // set-user-ID is dropped
        {0x00000020, plain},       {0x00000021, plain & ~0222u}, {0x81A40000, 0644 & keep},
    };
    std::vector<TestEntry> entries;
    for (const Case& c : cases) {
        entries.push_back({.name = "f" + std::to_string(entries.size()),
                           .data = "x",
                           .externalAttr = c.attributes});
    }
    CZipPackage zip;
    Open(zip, ziptest::BuildZip(entries));
    for (size_t i = 0; i < entries.size(); ++i) {
        ASSERT_TRUE(zip.ExtractEntry(static_cast<uint16_t>(i), m_target, true, nullptr, nullptr,
                                     nullptr, 65535));
        EXPECT_EQ(ModeOf(m_target + "/" + entries[i].name), cases[i].mode)
            << std::hex << cases[i].attributes;
    }
    // A read-only file in the target is replaced like any other.
    ASSERT_TRUE(zip.ExtractEntry(3, m_target, true, nullptr, nullptr, nullptr, 65535));
}

TEST_F(ExtractPosixTest, ReadOnlyFolderEntryStillTakesItsFiles) {
    CZipPackage zip;
    Open(zip, ziptest::BuildZip({
                  {.name = "ro/", .data = "", .method = 0, .externalAttr = 0x41ED0011},
                  {.name = "ro/inside.txt", .data = "inside"},
              }));
    EXPECT_TRUE(zip.ExtractEntry(0, m_target, true, nullptr, nullptr, nullptr, 65535));
    EXPECT_EQ(ModeOf(m_target + "/ro"), 0755u);
    EXPECT_TRUE(zip.ExtractEntry(1, m_target, true, nullptr, nullptr, nullptr, 65535));
    EXPECT_EQ(testsupport::ReadFile(m_target + "/ro/inside.txt"), "inside");
}

TEST_F(ExtractPosixTest, BackslashSeparatesButNotInsideADoubleByteCharacter) {
    // GBK 0x81 0x5C is one character whose second byte is '\'.
    const std::string folder = "dir\x81\x5C";
    CZipPackage zip;
    Open(zip, ziptest::BuildZip({{.name = folder + "\\file.txt", .data = "gbk"},
                                 {.name = "a\\b\\c.txt", .data = "c"}}));
    kelvra::CZipEntry entry;
    ASSERT_TRUE(zip.GetEntryInfo(entry, 0));
    EXPECT_EQ(entry.GetName(), folder + "\\file.txt");
    EXPECT_TRUE(zip.ExtractEntry(0, m_target, true, nullptr, nullptr, nullptr, 65535));
    EXPECT_TRUE(zip.ExtractEntry(1, m_target, true, nullptr, nullptr, nullptr, 65535));
    // On disk the name is UTF-8: 0x81 0x5C is U+4E57.
    EXPECT_EQ(testsupport::ReadFile(m_target + "/dir\xE4\xB9\x97/file.txt"), "gbk");
    EXPECT_EQ(testsupport::ReadFile(m_target + "/a/b/c.txt"), "c");
    // Without keep path the name is the part after the last real separator.
    EXPECT_TRUE(zip.ExtractEntry(0, m_target, false, nullptr, nullptr, nullptr, 65535));
    EXPECT_EQ(testsupport::ReadFile(m_target + "/file.txt"), "gbk");
}

TEST_F(ExtractPosixTest, ArchiveEncryptedByInfoZip) {
    if (std::system("zip -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "Info-ZIP zip is not installed";
    const std::string data = ziptest::NoiseData(50000, 11);
    testsupport::WriteFile(m_dir.File("plain.bin"), data);
    testsupport::WriteFile(m_dir.File("small.txt"), std::string("tiny"));
    const std::string command =
        "cd '" + m_dir.path() + "' && zip -q -P 's3cret' enc.zip plain.bin small.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    fs::remove(m_dir.File("plain.bin"));
    const std::string archive = m_dir.File("enc.zip");
    {
        CZipPackage zip;
        zip.Open(archive, 0, fs::file_size(archive), kelvra::kOpenExisting, 0);
        zip.SetPassword("wrong");
        // A wrong password fails the check byte (or, once in 256 headers, the data).
        EXPECT_THROW(zip.ExtractEntry(0, m_target, true, nullptr, nullptr, nullptr, 65535),
                     kelvra::CZipException);
        zip.Close(true);
    }
    CZipPackage zip;
    zip.Open(archive, 0, fs::file_size(archive), kelvra::kOpenExisting, 0);
    zip.SetPassword("s3cret");
    ASSERT_EQ(zip.GetEntryCount(), 2);
    EXPECT_TRUE(zip.ExtractEntry(0, m_target, true, nullptr, nullptr, nullptr, 65535));
    EXPECT_TRUE(zip.ExtractEntry(1, m_target, true, nullptr, nullptr, nullptr, 65535));
    EXPECT_EQ(testsupport::ReadFile(m_target + "/plain.bin"), data);
    EXPECT_EQ(testsupport::ReadFile(m_target + "/small.txt"), "tiny");
}

}  // namespace

namespace {

TEST_F(ExtractPosixTest, EntryNamesUpToTheFileNameLimitExtractAndReplace) {
    // 244 to 255 bytes: the file system takes the name, and the temporary
    // file beside it must fit as well. Extracted twice: a new file, then a
    // replacement of the existing one.
    std::vector<TestEntry> entries;
    for (size_t length : {244u, 250u, 255u}) {
        entries.push_back({.name = "sub/" + std::string(length - 4, 'n') + ".dat",
                           .data = "body of " + std::to_string(length)});
    }
    CZipPackage zip;
    Open(zip, ziptest::BuildZip(entries));
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < entries.size(); ++i) {
            ASSERT_TRUE(zip.ExtractEntry(static_cast<uint16_t>(i), m_target, true, nullptr, nullptr,
                                         nullptr, 65535))
                << entries[i].name.size() - 4 << " bytes, round " << round;
            std::ifstream in(m_target + "/" + entries[i].name, std::ios::binary);
            std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(got, entries[i].data);
        }
    }
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(m_target + "/sub")) files += e.is_regular_file();
    EXPECT_EQ(files, entries.size());  // no temporary left beside them
}

}  // namespace
