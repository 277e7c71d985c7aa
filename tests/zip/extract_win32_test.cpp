// Windows: the external attributes go to the file as stored, and the path
// functions know drive roots.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "platform/filemeta.h"
#include "tests/support/zip_builder.h"
#include "zip/zip_package.h"
#include "zip/zip_paths.h"

namespace {

namespace fs = std::filesystem;
using kelvra::CZipPackage;

bool IsReadOnly(const std::string& path) {
    return (fs::status(path).permissions() & fs::perms::owner_write) == fs::perms::none;
}

TEST(ExtractWin32Test, AttributesAsStoredWithTheUnixModeInTheHighBits) {
    testsupport::ScratchFolder dir;
    const std::string target = dir.File("game");
    const ziptest::Bytes archive = ziptest::BuildZip({
        {.name = "plain.txt", .data = "p", .externalAttr = 0x81B60020},
        {.name = "exe.exe", .data = "MZ", .externalAttr = 0x81FF0020},
        {.name = "readonly.txt", .data = "r", .externalAttr = 0x81B60021},
        {.name = "folder\\", .data = "", .method = 0, .externalAttr = 0x10},
    });
    const std::string path = dir.File("p.zip");
    testsupport::WriteFile(path, archive);
    CZipPackage zip;
    zip.Open(path, 0, archive.size(), kelvra::kOpenExisting, 0);
    for (uint16_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(zip.ExtractEntry(i, target, true, nullptr, nullptr, nullptr, 65535)) << i;
    }
    EXPECT_FALSE(IsReadOnly(target + "\\plain.txt"));
    EXPECT_FALSE(IsReadOnly(target + "\\exe.exe"));
    EXPECT_TRUE(IsReadOnly(target + "\\readonly.txt"));
    EXPECT_TRUE(fs::is_directory(target + "\\folder"));
    EXPECT_EQ(testsupport::ReadFile(target + "\\readonly.txt"), "r");
}

// Real Windows reads the high bits of a file's attributes as cloud-file
// flags (0x80000 pinned, 0x100000 unpinned, 0x400000 recall on data access)
// where a sync client such as OneDrive keeps the folder; the packages' Unix
// mode lands exactly there. Only the attributes a program may set are passed,
// on files and on folders. Wine drops the bits it does not know itself, so
// the files show the outcome and the table below the values passed.
TEST(ExtractWin32Test, OnlySettableAttributesReachTheFileOrFolder) {
    testsupport::ScratchFolder dir;
    const std::string target = dir.File("game");
    const uint32_t cloudBits = 0x00080000 | 0x00100000 | 0x00400000;
    const ziptest::Bytes archive = ziptest::BuildZip({
        {.name = "pinned.txt", .data = "p", .externalAttr = cloudBits | 0x20},
        {.name = "hidden.txt", .data = "h", .externalAttr = 0x81B60000 | 0x22},
        {.name = "folder\\", .data = "", .method = 0, .externalAttr = cloudBits | 0x10},
    });
    const std::string path = dir.File("p.zip");
    testsupport::WriteFile(path, archive);
    CZipPackage zip;
    zip.Open(path, 0, archive.size(), kelvra::kOpenExisting, 0);
    for (uint16_t i = 0; i < 3; ++i)
        ASSERT_TRUE(zip.ExtractEntry(i, target, true, nullptr, nullptr, nullptr, 65535)) << i;
    struct {
        const char* name;
        DWORD want;
    } rows[] = {
        {"pinned.txt", FILE_ATTRIBUTE_ARCHIVE},
        {"hidden.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN},
        {"folder", FILE_ATTRIBUTE_DIRECTORY},
    };
    for (const auto& row : rows) {
        const DWORD got = ::GetFileAttributesA((target + "\\" + row.name).c_str());
        ASSERT_NE(got, INVALID_FILE_ATTRIBUTES) << row.name;
        EXPECT_EQ(got & 0xFFFF0000u, 0u) << row.name << std::hex << " 0x" << got;
        EXPECT_EQ(got & ~FILE_ATTRIBUTE_NORMAL, row.want) << row.name << std::hex << " 0x" << got;
    }
}

TEST(ExtractWin32Test, TheAttributesPassedAreTheSettableOnes) {
    struct {
        uint32_t stored;
        bool folder;
        uint32_t passed;
    } rows[] = {
        {0x81B60020, false, FILE_ATTRIBUTE_ARCHIVE},
        {0x81B60021, false, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
        {0x00080000 | 0x00100000 | 0x00400000 | 0x20, false, FILE_ATTRIBUTE_ARCHIVE},
        {0x00080000, false, FILE_ATTRIBUTE_NORMAL},
        // Every low bit: only hidden, system, archive, offline and not indexed.
        {0x0000F6E6, false,
         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
             FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED},
        {0x41ED0010, true, FILE_ATTRIBUTE_DIRECTORY},
        {0x00080011, true, FILE_ATTRIBUTE_DIRECTORY},
        {0x00000012, true, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(platform::AttributesToSet(row.stored, row.folder), row.passed)
            << std::hex << "0x" << row.stored << (row.folder ? " folder" : " file");
    }
}

TEST(ExtractWin32Test, TrailingBackslashesOfTheTargetFolderAreSeparators) {
    testsupport::ScratchFolder dir;
    const std::string target = dir.File("game");
    const ziptest::Bytes archive = ziptest::BuildZip({{.name = "a/x.txt", .data = "x"}});
    const std::string path = dir.File("p.zip");
    testsupport::WriteFile(path, archive);
    CZipPackage zip;
    zip.Open(path, 0, archive.size(), kelvra::kOpenExisting, 0);
    EXPECT_TRUE(zip.ExtractEntry(0, target + "\\\\/", true, nullptr, nullptr, nullptr, 65535));
    EXPECT_EQ(testsupport::ReadFile(target + "\\a\\x.txt"), "x");
    EXPECT_EQ(testsupport::ListFolder(dir.path()), (std::vector<std::string>{"game", "p.zip"}));
}

TEST(ExtractWin32Test, DriveRootsAreFolders) {
    EXPECT_TRUE(kelvra::CanEnterFolder("C:\\"));
    EXPECT_EQ(kelvra::ProbePath("C:\\"), -1);
    EXPECT_TRUE(kelvra::CreateFolderPath("C:\\"));
    EXPECT_TRUE(kelvra::CreateFolderPath("C:"));
    EXPECT_EQ(kelvra::DirectoryOf("C:\\Game\\data\\a.txt"), "C:\\Game\\data\\");
    EXPECT_EQ(kelvra::RelativeEntryPath("C:\\Game\\a.txt"), "Game\\a.txt");
    EXPECT_FALSE(kelvra::CanEnterFolder("C:\\no such folder here"));
}

}  // namespace
