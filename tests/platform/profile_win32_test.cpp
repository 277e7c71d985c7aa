// Version.ini through the system's profile functions: what only Windows
// does (the rules it shares with the POSIX side are profile_rules_test.cpp's
// table).
#include <gtest/gtest.h>

#include <filesystem>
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

}  // namespace
