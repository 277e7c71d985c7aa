// Version.ini on Windows: what only Windows does (the rules it shares with
// the POSIX side are profile_rules_test.cpp's table).
#include <windows.h>
// <windows.h> maps WriteProfileString to the system's win.ini function.
#undef WriteProfileString

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

class ProfileWin32Test : public ::testing::Test {
  protected:
    void SetUp() override { m_ini = (m_dir / "Version.ini").string(); }
    // Windows cannot remove the working folder: leave it before the scratch
    // folder goes.
    void TearDown() override { fs::current_path(fs::temp_directory_path()); }

    testsupport::ScratchFolder m_scratch;
    const fs::path m_dir = m_scratch.path();
    std::string m_ini;
};

// A bare file name means the current folder, as on POSIX, not the Windows folder.
TEST_F(ProfileWin32Test, BareNameIsInTheCurrentFolder) {
    fs::current_path(m_dir);
    ASSERT_TRUE(platform::WriteProfileString("Version.ini", "Version", "CurrentVersion", "7"));
    EXPECT_EQ(platform::ReadProfileString(m_ini, "Version", "CurrentVersion"), "7");
    EXPECT_EQ(platform::ReadProfileString("Version.ini", "Version", "CurrentVersion"), "7");
}

// The file's identity on its volume: a new one when the file was replaced.
uint64_t FileIndex(const std::string& path) {
    HANDLE h =
        ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info = {};
    ::GetFileInformationByHandle(h, &info);
    ::CloseHandle(h);
    return (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

// The record is a new file renamed over the old one, never the old one cut
// and written again, so a power cut leaves one or the other whole; a
// read-only Version.ini is replaced all the same.
TEST_F(ProfileWin32Test, AWriteReplacesTheFileWhole) {
    testsupport::WriteFile(m_ini, "[Version]\r\nCheckVersion=2\r\nCurrentVersion=4\r\n");
    ::SetFileAttributesA(m_ini.c_str(), FILE_ATTRIBUTE_READONLY);
    const uint64_t before = FileIndex(m_ini);
    ASSERT_NE(before, 0u);
    ASSERT_TRUE(platform::WriteProfileString(m_ini, "Version", "CurrentVersion", "5"));
    EXPECT_NE(FileIndex(m_ini), before);
    EXPECT_EQ(testsupport::ReadFile(m_ini), "[Version]\r\nCheckVersion=2\r\nCurrentVersion=5\r\n");
    EXPECT_EQ(testsupport::ListTree(m_dir.string()), std::vector<std::string>{"Version.ini"});
}

// A UTF-16 file, which the shared writer cannot edit, is the system's to
// write: it stays UTF-16 and reads back the new value.
TEST_F(ProfileWin32Test, AUtf16FileIsWrittenByTheSystem) {
    const std::u16string text = u"[Version]\r\nCheckVersion=2\r\nCurrentVersion=4\r\n";
    std::string bytes("\xFF\xFE", 2);
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    testsupport::WriteFile(m_ini, bytes);
    platform::ProfileWrite write;
    ASSERT_TRUE(write.Prepare(m_ini, "Version", "CurrentVersion", "6"));
    EXPECT_EQ(testsupport::ReadFile(m_ini), bytes);
    ASSERT_TRUE(write.Commit());
    EXPECT_EQ(testsupport::ReadFile(m_ini).compare(0, 2, "\xFF\xFE"), 0);
    EXPECT_EQ(platform::ReadProfileString(m_ini, "Version", "CurrentVersion"), "6");
    EXPECT_EQ(platform::ReadProfileString(m_ini, "Version", "CheckVersion"), "2");
}

}  // namespace
