// Reading the installation folder's registry value, with fixture keys made
// through the registry API itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/registry.h"

namespace {

constexpr const char* kTestRoot = "Software\\KelvraPlatformTests";

class RegistryWin32Test : public ::testing::Test {
  protected:
    void TearDown() override {
        ::RegDeleteTreeA(HKEY_CURRENT_USER, kTestRoot);
        // The 32-bit view has to be chosen when SOFTWARE is opened, because RegDeleteTreeA takes
        // no view flag. If the open is refused, this part of the cleanup is skipped.
        HKEY software = nullptr;
        if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                            &software) == ERROR_SUCCESS) {
            ::RegDeleteTreeA(software, "KelvraPlatformTests");
            ::RegCloseKey(software);
        }
    }
    // Takes raw bytes, a type and a byte count, so a test can store data that has no terminator.
    // The view is added to the access rights; 0 means the process's default view. A failed ASSERT
    // leaves only this helper, not the test that called it.
    static void SetValue(HKEY hive, const std::string& subkey, REGSAM view, const char* name,
                         DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExA(hive, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view,
                                    nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(::RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
        ::RegCloseKey(key);
    }
    static void SetString(const std::string& subkey, const char* name, const std::string& text) {
        SetValue(HKEY_CURRENT_USER, subkey, 0, name, REG_SZ, text.c_str(),
                 static_cast<DWORD>(text.size() + 1));
    }
};

// Tries the missing key twice: on an object that holds nothing, which must stay closed, and on one
// that already holds a key.
TEST_F(RegistryWin32Test, MissingKeyKeepsTheKeyHeldBefore) {
    const std::string key = std::string(kTestRoot) + "\\Kelvra";
    SetString(key, "path", "C:\\Games\\Kelvra");
    platform::RegistryKey reg;
    EXPECT_EQ(reg.Open(platform::RegistryHive::kCurrentUser, std::string(kTestRoot) + "\\Missing",
                       platform::kKeyRead),
              platform::kRegistryNotFound);
    EXPECT_FALSE(reg.IsOpen());
    ASSERT_EQ(reg.Open(platform::RegistryHive::kCurrentUser, key, platform::kKeyRead),
              platform::kRegistryOk);
    // This failed open must not drop the key opened just before. Reading "path" afterwards proves
    // that the old handle still works, not merely that IsOpen says so.
    EXPECT_EQ(reg.Open(platform::RegistryHive::kCurrentUser, std::string(kTestRoot) + "\\Missing",
                       platform::kKeyRead),
              platform::kRegistryNotFound);
    ASSERT_TRUE(reg.IsOpen());
    char buffer[260];
    ASSERT_EQ(reg.QueryValue("path", buffer, sizeof buffer), platform::kRegistryOk);
    EXPECT_STREQ(buffer, "C:\\Games\\Kelvra");
    // A missing value gives the same code as a missing key.
    EXPECT_EQ(reg.QueryValue("nothere", buffer, sizeof buffer), platform::kRegistryNotFound);
}

// Sizes around the buffer's: the value with its terminator must fit, and
// data stored without a terminator is terminated or refused, never left open.
TEST_F(RegistryWin32Test, ValueMustFitWithItsTerminator) {
    const std::string key = std::string(kTestRoot) + "\\Sizes";
    SetString(key, "fits", std::string(9, 'a'));      // 10 bytes with the terminator
    SetString(key, "toolong", std::string(10, 'b'));  // 11 bytes
    // Nine bytes stored without a terminator leave one byte of a 10-byte buffer for the reader to
    // add it. The ten bytes of "bare10" leave none, so that value is refused although its data
    // alone would fit.
    SetValue(HKEY_CURRENT_USER, key, 0, "bare9", REG_BINARY, "ccccccccc", 9);
    SetValue(HKEY_CURRENT_USER, key, 0, "bare10", REG_BINARY, "dddddddddd", 10);
    // Six characters and the terminator make 7 bytes. The text must come back as stored, with the
    // variable not expanded.
    SetValue(HKEY_CURRENT_USER, key, 0, "expand", REG_EXPAND_SZ, "%TEMP%", 7);
    platform::RegistryKey reg;
    ASSERT_EQ(reg.Open(platform::RegistryHive::kCurrentUser, key, platform::kKeyRead),
              platform::kRegistryOk);
    struct Case {
        const char* name;
        long result;
        // Null for a refused value, whose buffer contents are then not compared.
        const char* text;
    } cases[] = {
        {"fits", platform::kRegistryOk, "aaaaaaaaa"},
        {"toolong", platform::kRegistryMoreData, nullptr},
        {"bare9", platform::kRegistryOk, "ccccccccc"},
        {"bare10", platform::kRegistryMoreData, nullptr},
        {"expand", platform::kRegistryOk, "%TEMP%"},  // the type is not looked at
    };
    for (const Case& c : cases) {
        // One byte more than the size passed to QueryValue. The last byte keeps its 'x' unless the
        // call writes beyond the 10 bytes it was given.
        char buffer[11];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(reg.QueryValue(c.name, buffer, 10), c.result) << c.name;
        EXPECT_EQ(buffer[10], 'x') << c.name << ": wrote past the given size";
        if (c.text != nullptr) {
            EXPECT_STREQ(buffer, c.text) << c.name;
        }
    }
}

// A 32-bit installer writes to the 32-bit view; the 64-bit updater finds it there.
TEST_F(RegistryWin32Test, KeyOfA32BitInstallerIsFound) {
    // The size of 12 is the 11 characters of the path and the terminator. Creating a key under
    // this hive normally needs administrator rights.
    SetValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\KelvraPlatformTests\\Kelvra", KEY_WOW64_32KEY, "path",
             REG_SZ, "D:\\Kelvra32", 12);
    platform::RegistryKey reg;
    // No view is named here, so finding the key in the 32-bit view is left to Open itself.
    ASSERT_EQ(reg.Open(platform::RegistryHive::kLocalMachine,
                       "SOFTWARE\\KelvraPlatformTests\\Kelvra", platform::kKeyRead),
              platform::kRegistryOk);
    char buffer[260];
    ASSERT_EQ(reg.QueryValue("path", buffer, sizeof buffer), platform::kRegistryOk);
    EXPECT_STREQ(buffer, "D:\\Kelvra32");
}

// Passes one open key from a to b by construction and back by assignment. After each move the
// source must report closed and the receiver must own the key.
TEST_F(RegistryWin32Test, MovedKeyIsClosedOnce) {
    const std::string key = std::string(kTestRoot) + "\\Move";
    SetString(key, "path", "E:\\Moved");
    platform::RegistryKey a;
    ASSERT_EQ(a.Open(platform::RegistryHive::kCurrentUser, key, platform::kKeyRead),
              platform::kRegistryOk);
    platform::RegistryKey b(std::move(a));
    EXPECT_FALSE(a.IsOpen());
    char buffer[32];
    // Reading through b shows that the move handed over a live handle and did not close it.
    ASSERT_EQ(b.QueryValue("path", buffer, sizeof buffer), platform::kRegistryOk);
    EXPECT_STREQ(buffer, "E:\\Moved");
    a = std::move(b);
    EXPECT_FALSE(b.IsOpen());
    // Any error will do: what matters is that an emptied object does not read through the handle
    // it gave away.
    EXPECT_NE(b.QueryValue("path", buffer, sizeof buffer), platform::kRegistryOk);
    // After this neither object holds a key, so both destructors run on closed ones.
    a.Close();
    EXPECT_FALSE(a.IsOpen());
}

}  // namespace
