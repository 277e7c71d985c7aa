// One table of registry cases, run against the POSIX stand-in (an INI file)
// in the native tree and against the real registry in the Windows tree
// (under Wine): the stand-in imitates the registry, and this shows where it
// does and where it does not. A row's `windows` column says what the
// registry gives where that differs from the stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/registry.h"
#include "tests/platform/registry_keys.h"
#include "tests/platform/system_under_test.h"

namespace {

using platform::RegistryHive;

// What a key holds before the row asks for it.
struct Stored {
    RegistryHive hive;
    const char* key;  // under the test's root
    const char* name;
    const char* data;
};

// The value the row asks for, into a buffer of `buffer` bytes (the
// terminator's included).
struct Asked {
    RegistryHive hive;
    const char* key;
    const char* name;
    size_t buffer;
};

struct Result {
    long code;
    const char* text;  // the value read, when code is kRegistryOk
};

constexpr long kSame = -1;

struct Row {
    const char* what;
    Stored stored;
    Asked asked;
    Result posix;
    Result windows = {kSame, nullptr};
};

constexpr RegistryHive kMachine = RegistryHive::kLocalMachine;
constexpr RegistryHive kUser = RegistryHive::kCurrentUser;
constexpr long kOk = platform::kRegistryOk;
constexpr long kNotFound = platform::kRegistryNotFound;
constexpr long kMoreData = platform::kRegistryMoreData;

// clang-format off
const Row kRows[] = {
    {"the value as stored",
     {kMachine, "Exact", "path", "C:\\Games\\Kelvra"}, {kMachine, "Exact", "path", 260},
     {kOk, "C:\\Games\\Kelvra"}},
    {"key and value names ignore case",
     {kMachine, "Cased", "Path", "D:\\K"}, {kMachine, "CASED", "PATH", 260}, {kOk, "D:\\K"}},
    {"another hive is another key",
     {kUser, "UserOnly", "path", "E:\\K"}, {kMachine, "UserOnly", "path", 260}, {kNotFound, nullptr}},
    {"a missing key",
     {kMachine, "Present", "path", "F:\\K"}, {kMachine, "Absent", "path", 260}, {kNotFound, nullptr}},
    {"a missing value",
     {kMachine, "NoValue", "other", "G:\\K"}, {kMachine, "NoValue", "path", 260}, {kNotFound, nullptr}},
    {"an empty value",
     {kMachine, "Empty", "path", ""}, {kMachine, "Empty", "path", 260}, {kOk, ""}},
    {"a value and its terminator that just fit",
     {kMachine, "Fits", "path", "123456789"}, {kMachine, "Fits", "path", 10}, {kOk, "123456789"}},
    {"a value one byte too long",
     {kMachine, "Long", "path", "1234567890"}, {kMachine, "Long", "path", 10}, {kMoreData, nullptr}},
    // The stand-in reads an INI line: blanks around the value and one pair
    // of double quotes go. The registry keeps every character.
    {"blanks around the value",
     {kMachine, "Blanks", "path", " H:\\K "}, {kMachine, "Blanks", "path", 260}, {kOk, "H:\\K"},
     {kOk, " H:\\K "}},
    {"a quoted value",
     {kMachine, "Quoted", "path", "\"I:\\K\""}, {kMachine, "Quoted", "path", 260}, {kOk, "I:\\K"},
     {kOk, "\"I:\\K\""}},
};
// clang-format on

TEST(RegistryRules, ReadsAsTheTableSays) {
    for (const Row& row : kRows) {
        testsupport::TestRegistryKeys keys;
        keys.SetString(row.stored.hive, keys.Key(row.stored.key), row.stored.name, row.stored.data);
        const Result want =
            testsupport::OnWindows() && row.windows.code != kSame ? row.windows : row.posix;
        const std::string where = std::string(row.what) + " (" + testsupport::SystemName() + ")";

        platform::RegistryKey key;
        const long opened = key.Open(row.asked.hive, keys.Key(row.asked.key), platform::kKeyRead);
        if (opened != kOk) {
            EXPECT_EQ(opened, want.code) << where << ": opening the key";
            continue;
        }
        char buffer[260];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(key.QueryValue(row.asked.name, buffer, row.asked.buffer), want.code) << where;
        if (want.code == kOk) {
            EXPECT_STREQ(buffer, want.text) << where;
        }
        if (row.asked.buffer < sizeof buffer) {
            EXPECT_EQ(buffer[row.asked.buffer], 'x') << where << ": written past the given size";
        }
    }
}

}  // namespace
