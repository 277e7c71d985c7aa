// The registry stand-in on POSIX: an INI file named by KELVRA_REGISTRY_FILE.
// What only the stand-in has (its file); the rules it shares with the
// registry are registry_rules_test.cpp's table.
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
    // Only the path is set up here; no file exists until Put writes one, which the missing-file
    // test relies on.
    void SetUp() override {
        m_file = m_scratch.File("registry.ini");
        ::setenv("KELVRA_REGISTRY_FILE", m_file.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("KELVRA_REGISTRY_FILE"); }
    // Replaces the whole file, so it has to run before a test takes away write permission.
    void Put(const std::string& text) {
        std::ofstream out(m_file, std::ios::binary);
        out << text;
    }

    testsupport::ScratchFolder m_scratch;
    std::string m_file;
};

TEST_F(RegistryTest, MissingFileIsNotFound) {
    platform::RegistryKey key;
    EXPECT_EQ(key.Open(RegistryHive::kLocalMachine, kSubkey, platform::kKeyRead),
              platform::kRegistryNotFound);
    EXPECT_FALSE(key.IsOpen());
}

TEST_F(RegistryTest, WriteAccessNeedsAWritableFile) {
    // Permission bits do not stop root, so the refusals expected below would not happen.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write every file";
    Put("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovrek\\Kelvra]\npath=/g\n");
    ::chmod(m_file.c_str(), 0444);
    platform::RegistryKey key;
    // Mode 0444 separates the two kinds of access: asking for all access is refused, while the
    // same object then opens the same key for reading.
    EXPECT_EQ(key.Open(RegistryHive::kLocalMachine, kSubkey, platform::kKeyAllAccess),
              platform::kRegistryAccessDenied);
    EXPECT_EQ(key.Open(RegistryHive::kLocalMachine, kSubkey, platform::kKeyRead),
              platform::kRegistryOk);
    ::chmod(m_file.c_str(), 0000);
    // A fresh object, because the first one already holds an open key and this case is about an
    // open that starts from nothing.
    platform::RegistryKey unreadable;
    EXPECT_EQ(unreadable.Open(RegistryHive::kLocalMachine, kSubkey, platform::kKeyRead),
              platform::kRegistryAccessDenied);
}

}  // namespace
