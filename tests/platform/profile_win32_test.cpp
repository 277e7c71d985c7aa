// Version.ini through the system's profile functions, as the update run reads
// and records it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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
    void WriteFile(const std::string& text) {
        std::ofstream out(m_ini, std::ios::binary);
        out << text;
    }
    std::string FileText() const {
        std::ifstream in(m_ini, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    testsupport::ScratchFolder m_scratch;
    const fs::path m_dir = m_scratch.path();
    std::string m_ini;
};

TEST_F(ProfileWin32Test, MissingFileSectionOrKeyReadsEmpty) {
    EXPECT_EQ(platform::ReadProfileString(m_ini, "Version", "CurrentVersion"), "");
    WriteFile("[Other]\r\nCurrentVersion=4\r\n[Version]\r\nCheckVersion=2\r\n");
    EXPECT_EQ(platform::ReadProfileString(m_ini, "Version", "CurrentVersion"), "");
    EXPECT_EQ(platform::ReadProfileString(m_ini, "Missing", "CheckVersion"), "");
    EXPECT_EQ(platform::ReadProfileString(m_ini, "version", "checkversion"), "2");
}

TEST_F(ProfileWin32Test, ValueIsCutAtMaxChars) {
    WriteFile("[Version]\r\nCurrentVersion=123456789\r\n");
    EXPECT_EQ(platform::ReadProfileString(m_ini, "Version", "CurrentVersion", 4), "1234");
    EXPECT_EQ(platform::ReadProfileString(m_ini, "Version", "CurrentVersion", 9), "123456789");
}

// The record must be in the file itself (not only in the system's cache) when
// the write returns, and the rest of the file must survive it.
TEST_F(ProfileWin32Test, WriteReachesTheFileAndKeepsOtherKeys) {
    WriteFile("[Version]\r\nCheckVersion=2\r\nCurrentVersion=4\r\n[Game]\r\nName=Kelvra\r\n");
    ASSERT_TRUE(platform::WriteProfileString(m_ini, "Version", "CurrentVersion", "5"));
    const std::string text = FileText();
    EXPECT_NE(text.find("CurrentVersion=5"), std::string::npos) << text;
    EXPECT_EQ(text.find("CurrentVersion=4"), std::string::npos) << text;
    EXPECT_NE(text.find("CheckVersion=2"), std::string::npos) << text;
    EXPECT_NE(text.find("Name=Kelvra"), std::string::npos) << text;
    EXPECT_EQ(platform::ReadProfileString(m_ini, "Version", "CurrentVersion"), "5");
}

TEST_F(ProfileWin32Test, WriteCreatesFileAndSection) {
    ASSERT_TRUE(platform::WriteProfileString(m_ini, "Version", "CurrentVersion", "10"));
    EXPECT_EQ(platform::ReadProfileString(m_ini, "Version", "CurrentVersion"), "10");
    EXPECT_NE(FileText().find("[Version]"), std::string::npos);
}

TEST_F(ProfileWin32Test, WriteThatCannotReachTheDiskFails) {
    const std::string ini = (m_dir / "no-such-folder" / "Version.ini").string();
    EXPECT_FALSE(platform::WriteProfileString(ini, "Version", "CurrentVersion", "5"));
    EXPECT_FALSE(fs::exists(ini));
}

// A bare file name means the current folder, as on POSIX, not the Windows folder.
TEST_F(ProfileWin32Test, BareNameIsInTheCurrentFolder) {
    fs::current_path(m_dir);
    ASSERT_TRUE(platform::WriteProfileString("Version.ini", "Version", "CurrentVersion", "7"));
    EXPECT_EQ(platform::ReadProfileString(m_ini, "Version", "CurrentVersion"), "7");
    EXPECT_EQ(platform::ReadProfileString("Version.ini", "Version", "CurrentVersion"), "7");
}

}  // namespace
