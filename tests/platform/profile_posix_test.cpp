// INI files on POSIX: the reading rules the update run relies on for
// Version.ini, and writes that change one line and keep every other byte.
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

TEST_F(ProfileTest, ReadsFollowTheProfileRules) {
    Put("\xEF\xBB\xBF; made by the installer\r\n"
        "[Other]\r\nCurrentVersion=7\r\n"
        "[ version ]\r\n"
        "  checkversion  =  2  \r\n"
        "CurrentVersion=\"4\"\r\n"
        "Quoted='x y'\r\n"
        "Empty=\r\n"
        "Long=0123456789\r\n"
        "CurrentVersion=9\r\n"
        "[VERSION]\r\nLater=1\r\n");
    struct Case {
        const char* section;
        const char* key;
        size_t max;
        const char* want;
    } cases[] = {
        {"Version", "CheckVersion", 255, "2"},    // names ignore case and blanks
        {"version", "CURRENTVERSION", 255, "4"},  // first key wins; quotes go
        {"Version", "Quoted", 255, "x y"},
        {"Version", "Empty", 255, ""},
        {"Version", "Missing", 255, ""},
        {"Version", "Long", 4, "0123"},  // at most max characters
        {"Version", "Later", 255, ""},   // only the first matching section counts
        {"Other", "CurrentVersion", 255, "7"},
        {"Nowhere", "CurrentVersion", 255, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::ReadProfileString(m_path, c.section, c.key, c.max), c.want)
            << c.section << "/" << c.key;
    }
    EXPECT_EQ(platform::ReadProfileString(m_dir + "/absent.ini", "Version", "CheckVersion"), "");
    EXPECT_EQ(platform::ReadProfileString(m_dir, "Version", "CheckVersion"), "");  // a folder
}

TEST_F(ProfileTest, WriteChangesOnlyTheKeysLine) {
    const std::string before =
        "; comment\r\n[Version]\r\nCheckVersion=2\r\ncurrentversion = "
        "4\r\n\r\n[Other]\r\nCurrentVersion=1\r\n";
    Put(before);
    ::chmod(m_path.c_str(), 0640);
    ASSERT_TRUE(platform::WriteProfileString(m_path, "Version", "CurrentVersion", "5"));
    EXPECT_EQ(Get(),
              "; "
              "comment\r\n[Version]\r\nCheckVersion=2\r\nCurrentVersion=5\r\n\r\n[Other]"
              "\r\nCurrentVersion=1\r\n");
    EXPECT_EQ(platform::ReadProfileString(m_path, "Version", "CurrentVersion"), "5");
    struct stat st;
    ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replacement keeps the permissions
    EXPECT_EQ(FilesInDir(), 1);           // no temporary file left behind
}

TEST_F(ProfileTest, WriteAddsWhatIsMissing) {
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {
        // key missing, section's last line without a line end
        {"[Version]\nCheckVersion=2", "[Version]\nCheckVersion=2\nCurrentVersion=3\n"},
        // key missing, added after the section's last non-blank line
        {"[Version]\r\nCheckVersion=2\r\n\r\n[B]\r\nx=1\r\n",
         "[Version]\r\nCheckVersion=2\r\nCurrentVersion=3\r\n\r\n[B]\r\nx=1\r\n"},
        // section missing
        {"[B]\nx=1", "[B]\nx=1\n[Version]\nCurrentVersion=3\n"},
        // empty file
        {"", "[Version]\nCurrentVersion=3\n"},
    };
    for (const Case& c : cases) {
        Put(c.before);
        ASSERT_TRUE(platform::WriteProfileString(m_path, "Version", "CurrentVersion", "3"));
        EXPECT_EQ(Get(), c.after) << c.before;
    }
    fs::remove(m_path);
    ASSERT_TRUE(platform::WriteProfileString(m_path, "Version", "CurrentVersion", "3"));
    EXPECT_EQ(platform::ReadProfileString(m_path, "Version", "CurrentVersion"), "3");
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
