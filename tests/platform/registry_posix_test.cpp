// The registry stand-in on POSIX: an INI file named by KELVRA_REGISTRY_FILE.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/registry.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::RegistryHive;

constexpr const char* kSubkey = "SOFTWARE\\Tovrek\\Kelvra";

class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_file = m_scratch.File("registry.ini");
        ::setenv("KELVRA_REGISTRY_FILE", m_file.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("KELVRA_REGISTRY_FILE"); }
    void Put(const std::string& text) {
        std::ofstream out(m_file, std::ios::binary);
        out << text;
    }

    testsupport::ScratchFolder m_scratch;
    std::string m_file;
};

TEST_F(RegistryTest, OpensTheKeysSectionAndReadsItsValue) {
    Put("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\npath=/wrong\r\n"
        "[hkey_local_machine\\software\\tovrek\\kelvra]\r\nPATH=/games/Kelvra "
        "Online\r\nshort=\r\n");
    platform::RegistryKey key;
    ASSERT_EQ(key.Open(RegistryHive::kLocalMachine, kSubkey, platform::kKeyRead),
              platform::kRegistryOk);
    EXPECT_TRUE(key.IsOpen());
    char buffer[260] = {};
    ASSERT_EQ(key.QueryValue("path", buffer, sizeof buffer), platform::kRegistryOk);
    EXPECT_STREQ(buffer, "/games/Kelvra Online");
    // The value and its terminator must fit: 20 characters need 21 bytes.
    EXPECT_EQ(key.QueryValue("path", buffer, 20), platform::kRegistryMoreData);
    EXPECT_EQ(key.QueryValue("path", buffer, 21), platform::kRegistryOk);
    EXPECT_EQ(key.QueryValue("missing", buffer, sizeof buffer), platform::kRegistryNotFound);
    ASSERT_EQ(key.QueryValue("short", buffer, sizeof buffer), platform::kRegistryOk);
    EXPECT_STREQ(buffer, "");
    key.Close();
    EXPECT_FALSE(key.IsOpen());
}

TEST_F(RegistryTest, MissingKeyOrFileIsNotFound) {
    platform::RegistryKey key;
    EXPECT_EQ(key.Open(RegistryHive::kLocalMachine, kSubkey, platform::kKeyRead),
              platform::kRegistryNotFound);
    Put("[HKEY_CURRENT_USER\\SOFTWARE\\Tovrek\\Kelvra]\npath=/home\n");
    EXPECT_EQ(key.Open(RegistryHive::kLocalMachine, kSubkey, platform::kKeyRead),
              platform::kRegistryNotFound);
    EXPECT_FALSE(key.IsOpen());
    EXPECT_EQ(key.Open(RegistryHive::kCurrentUser, kSubkey, platform::kKeyRead),
              platform::kRegistryOk);
}

TEST_F(RegistryTest, WriteAccessNeedsAWritableFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write every file";
    Put("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovrek\\Kelvra]\npath=/g\n");
    ::chmod(m_file.c_str(), 0444);
    platform::RegistryKey key;
    EXPECT_EQ(key.Open(RegistryHive::kLocalMachine, kSubkey, platform::kKeyAllAccess),
              platform::kRegistryAccessDenied);
    EXPECT_EQ(key.Open(RegistryHive::kLocalMachine, kSubkey, platform::kKeyRead),
              platform::kRegistryOk);
    ::chmod(m_file.c_str(), 0000);
    platform::RegistryKey unreadable;
    EXPECT_EQ(unreadable.Open(RegistryHive::kLocalMachine, kSubkey, platform::kKeyRead),
              platform::kRegistryAccessDenied);
}

}  // namespace
