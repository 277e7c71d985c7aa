// INI files on POSIX: what only the POSIX writer does (the rules it shares
// with the system's functions are profile_rules_test.cpp's table).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/profile.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

class ProfileTest : public ::testing::Test {
  protected:
    void SetUp() override { m_path = m_dir + "/Version.ini"; }

    void Put(const std::string& text) {
        std::ofstream out(m_path, std::ios::binary);
        out << text;
    }
    std::string Get() const {
        std::ifstream in(m_path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    int FilesInDir() const {
        int n = 0;
        for (auto& e : fs::directory_iterator(m_dir)) n += e.is_regular_file() ? 1 : 0;
        return n;
    }

    testsupport::ScratchFolder m_scratch;
    const std::string m_dir = m_scratch.path();
    std::string m_path;
};

// The replacement is a new file: it takes the old one's permissions, and its
// temporary name is gone once it is in place.
TEST_F(ProfileTest, WriteKeepsThePermissionsAndLeavesNoTemporaryFile) {
    Put("[Version]\r\nCheckVersion=2\r\nCurrentVersion=4\r\n");
    ::chmod(m_path.c_str(), 0640);
    ASSERT_TRUE(platform::WriteProfileString(m_path, "Version", "CurrentVersion", "5"));
    EXPECT_EQ(Get(), "[Version]\r\nCheckVersion=2\r\nCurrentVersion=5\r\n");
    struct stat st;
    ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(FilesInDir(), 1);
}

TEST_F(ProfileTest, FailedWriteLeavesTheFileAsItWas) {
    // A folder in place of the file cannot be replaced.
    fs::create_directories(m_dir + "/sub/Version.ini");
    EXPECT_FALSE(
        platform::WriteProfileString(m_dir + "/sub/Version.ini", "Version", "CurrentVersion", "3"));
    EXPECT_TRUE(fs::is_directory(m_dir + "/sub/Version.ini"));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir + "/sub"), fs::directory_iterator()), 1);
    // A missing folder: nothing to write into.
    EXPECT_FALSE(platform::WriteProfileString(m_dir + "/none/Version.ini", "Version",
                                              "CurrentVersion", "3"));
}

}  // namespace
