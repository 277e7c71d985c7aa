// One table of INI cases, run against the POSIX reader in the native tree and
// against the system's GetPrivateProfileString in the Windows tree (under
// Wine): the POSIX side imitates the system's, and this shows where it does
// and where it does not. Both systems write with the shared writer.
// A row's `windows` column says what the system functions give where that
// differs from the POSIX side; `realWindows`, where Windows itself is known
// to differ from Wine (the tree's tests run under Wine). A file that starts
// with a UTF-8 BOM is read and written by the shared reader and writer on
// both systems, as Windows' own functions miss its first section.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/profile.h"
#include "tests/platform/system_under_test.h"
#include "tests/support/scratch_folder.h"

namespace {

// "Same as the POSIX side" in the columns that may differ.
constexpr const char* kSame = nullptr;

std::string Utf16Le(const std::string& ascii) {
    std::string out("\xFF\xFE", 2);
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

const std::string kBom = "\xEF\xBB\xBF";

struct ReadRow {
    const char* what;
    std::string file;
    const char* section;
    const char* key;
    size_t max;
    const char* posix;
    const char* windows = kSame;
    const char* realWindows = kSame;
};

const std::string kRules =
    "; made by the installer\r\n"
    "[Other]\r\nCurrentVersion=7\r\n"
    "[ version ]\r\n"
    "  checkversion  =  2  \r\n"
    "CurrentVersion=\"4\"\r\n"
    "Quoted='x y'\r\n"
    "Unpaired=\"5\r\n"
    "Inner=a  b ; not a comment\r\n"
    "Empty=\r\n"
    "Long=0123456789\r\n"
    ";Commented=1\r\n"
    "CurrentVersion=9\r\n"
    "[VERSION]\r\nLater=1\r\n";

const ReadRow kReadRows[] = {
    {"names ignore case and blanks", kRules, "Version", "CheckVersion", 255, "2"},
    {"the first key wins; its quotes go", kRules, "version", "CURRENTVERSION", 255, "4"},
    {"single quotes go too", kRules, "Version", "Quoted", 255, "x y"},
    {"an unpaired quote stays", kRules, "Version", "Unpaired", 255, "\"5"},
    {"inner blanks and a semicolon are the value's", kRules, "Version", "Inner", 255,
     "a  b ; not a comment"},
    {"an empty value", kRules, "Version", "Empty", 255, ""},
    {"a missing key", kRules, "Version", "Missing", 255, ""},
    {"a commented key is no key", kRules, "Version", "Commented", 255, ""},
    {"at most max characters", kRules, "Version", "Long", 4, "0123"},
    {"only the first matching section counts", kRules, "Version", "Later", 255, ""},
    {"another section", kRules, "Other", "CurrentVersion", 255, "7"},
    {"a missing section", kRules, "Nowhere", "CurrentVersion", 255, ""},
    {"line feeds alone end lines", "[Version]\nCheckVersion=2\nCurrentVersion=3\n", "Version",
     "CurrentVersion", 255, "3"},
    {"the last line needs no line end", "[Version]\r\nCurrentVersion=3", "Version",
     "CurrentVersion", 255, "3"},
    // Notepad writes a BOM. Windows' own functions read it as part of the
    // first line, so "[Version]" would not be found there (Wine drops it): on
    // both systems the shared reader reads such a file.
    {"a Version.ini that starts with a UTF-8 BOM", kBom + "[Version]\r\nCurrentVersion=3\r\n",
     "Version", "CurrentVersion", 255, "3"},
    {"a BOM file's first section with names in any case",
     kBom + "[version]\nCHECKVERSION = \"2\"\n", "Version", "CheckVersion", 255, "2"},
    {"a BOM file's later section",
     kBom + "; note\r\n[Other]\r\nx=1\r\n[Version]\r\nCurrentVersion=4", "Version",
     "CurrentVersion", 255, "4"},
    // The system functions read a UTF-16 file with its BOM as text; the POSIX
    // reader sees bytes with a NUL after each character and finds nothing.
    {"a Version.ini in UTF-16", Utf16Le("[Version]\r\nCheckVersion=2\r\nCurrentVersion=3\r\n"),
     "Version", "CurrentVersion", 255, "", "3"},
    {"an empty file", "", "Version", "CurrentVersion", 255, ""},
};

const char* Expected(const char* posix, const char* windows, const char* realWindows) {
    if (!testsupport::OnWindows()) return posix;
    if (!testsupport::UnderWine() && realWindows != kSame) return realWindows;
    return windows != kSame ? windows : posix;
}

TEST(ProfileRules, ReadsAsTheTableSays) {
    testsupport::ScratchFolder scratch;
    const std::string path = scratch.File("Version.ini");
    for (const ReadRow& row : kReadRows) {
        testsupport::WriteFile(path, row.file);
        EXPECT_EQ(platform::ReadProfileString(path, row.section, row.key, row.max),
                  Expected(row.posix, row.windows, row.realWindows))
            << row.what << " (" << testsupport::SystemName() << ")";
    }
}

TEST(ProfileRules, WhatIsNotAFileReadsEmpty) {
    testsupport::ScratchFolder scratch;
    EXPECT_EQ(platform::ReadProfileString(scratch.File("absent.ini"), "Version", "CheckVersion"),
              "");
    EXPECT_EQ(platform::ReadProfileString(scratch.path(), "Version", "CheckVersion"), "");
}

struct WriteRow {
    const char* what;
    std::string before;
    const char* value;
    const char* posix;  // the file after writing [Version] CurrentVersion=value
    const char* windows = kSame;
};

// The writer (the shared one on both systems) changes only the key's line
// (the key spelled as the caller spells it), or adds the key after the
// section's last line or the section at the end, in the file's own line ends;
// a UTF-8 BOM stays. A file with no line end yet gets the system's: \r\n on
// Windows.
const WriteRow kWriteRows[] = {
    {"an existing key",
     "; comment\r\n[Version]\r\nCheckVersion=2\r\ncurrentversion = 4\r\n\r\n[Other]\r\n"
     "CurrentVersion=1\r\n",
     "5",
     "; comment\r\n[Version]\r\nCheckVersion=2\r\nCurrentVersion=5\r\n\r\n[Other]\r\n"
     "CurrentVersion=1\r\n"},
    {"a missing key follows the section's last line", "[Version]\nCheckVersion=2", "3",
     "[Version]\nCheckVersion=2\nCurrentVersion=3\n"},
    {"a missing key goes before the blank lines",
     "[Version]\r\nCheckVersion=2\r\n\r\n[B]\r\nx=1\r\n", "3",
     "[Version]\r\nCheckVersion=2\r\nCurrentVersion=3\r\n\r\n[B]\r\nx=1\r\n"},
    {"a missing section goes at the end", "[B]\nx=1", "3",
     "[B]\nx=1\n[Version]\nCurrentVersion=3\n"},
    {"an empty file", "", "3", "[Version]\nCurrentVersion=3\n",
     "[Version]\r\nCurrentVersion=3\r\n"},
    {"a one-line file", "[Version]", "3", "[Version]\nCurrentVersion=3\n",
     "[Version]\r\nCurrentVersion=3\r\n"},
    {"a UTF-8 BOM stays in front", kBom + "[Version]\r\nCurrentVersion=4\r\n", "5",
     "\xEF\xBB\xBF[Version]\r\nCurrentVersion=5\r\n"},
    {"a BOM file keeps its line ends and blank lines",
     kBom + "[Version]\nCheckVersion=2\n\n[B]\nx=1\n", "6",
     "\xEF\xBB\xBF[Version]\nCheckVersion=2\nCurrentVersion=6\n\n[B]\nx=1\n"},
};

TEST(ProfileRules, WritesAsTheTableSays) {
    testsupport::ScratchFolder scratch;
    const std::string path = scratch.File("Version.ini");
    for (const WriteRow& row : kWriteRows) {
        testsupport::WriteFile(path, row.before);
        ASSERT_TRUE(platform::WriteProfileString(path, "Version", "CurrentVersion", row.value))
            << row.what;
        EXPECT_EQ(testsupport::ReadFile(path), Expected(row.posix, row.windows, kSame))
            << row.what << " (" << testsupport::SystemName() << ")";
        EXPECT_EQ(platform::ReadProfileString(path, "Version", "CurrentVersion"), row.value)
            << row.what << " (" << testsupport::SystemName() << ")";
    }
}

// The write in two halves, as a step that makes its record durable with its
// own barrier does it: the file changes only at Commit, and to the same bytes
// as the one-call write; a write that is never committed leaves nothing.
TEST(ProfileRules, AWriteInTwoHalvesChangesTheFileOnlyAtCommit) {
    testsupport::ScratchFolder scratch;
    const std::string path = scratch.File("Version.ini");
    for (const WriteRow& row : kWriteRows) {
        testsupport::WriteFile(path, row.before);
        {
            platform::ProfileWrite dropped;
            ASSERT_TRUE(dropped.Prepare(path, "Version", "CurrentVersion", row.value)) << row.what;
        }
        EXPECT_EQ(testsupport::ReadFile(path), row.before) << row.what;
        EXPECT_EQ(testsupport::ListTree(scratch.File("")), std::vector<std::string>{"Version.ini"})
            << row.what;

        platform::ProfileWrite write;
        ASSERT_TRUE(write.Prepare(path, "Version", "CurrentVersion", row.value)) << row.what;
        EXPECT_EQ(testsupport::ReadFile(path), row.before) << row.what;
        ASSERT_TRUE(write.Commit()) << row.what;
        EXPECT_EQ(testsupport::ReadFile(path), Expected(row.posix, row.windows, kSame))
            << row.what << " (" << testsupport::SystemName() << ")";
    }
}

TEST(ProfileRules, WriteMakesAMissingFile) {
    testsupport::ScratchFolder scratch;
    const std::string path = scratch.File("Version.ini");
    ASSERT_TRUE(platform::WriteProfileString(path, "Version", "CurrentVersion", "3"));
    EXPECT_EQ(testsupport::ReadFile(path),
              Expected("[Version]\nCurrentVersion=3\n", "[Version]\r\nCurrentVersion=3\r\n", kSame))
        << testsupport::SystemName();
}

TEST(ProfileRules, WriteWithoutAFolderFails) {
    testsupport::ScratchFolder scratch;
    const std::string path = scratch.File("none") + "/Version.ini";
    EXPECT_FALSE(platform::WriteProfileString(path, "Version", "CurrentVersion", "3"));
    EXPECT_FALSE(testsupport::Exists(path));
}

}  // namespace
