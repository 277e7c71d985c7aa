// Entry extraction: files and folders under a target folder, every size around
// the buffer, CRC-32 and early end, cancellation, names that would leave the
// target, encryption. A failed or cancelled entry leaves the old file as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/support/zip_builder.h"
#include "zip/zip_package.h"

namespace {

using kelvra::CZipException;
using kelvra::CZipPackage;
using ziptest::Bytes;
using ziptest::TestEntry;

constexpr uint16_t kDosTime = (13 << 11) | (45 << 5) | (30 / 2);    // 13:45:30
constexpr uint16_t kDosDate = ((2024 - 1980) << 9) | (7 << 5) | 9;  // 2024-07-09

class ExtractTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_target = m_dir.File("game");
        std::filesystem::create_directories(m_target);
    }
    // Opens the archive as the updater does: a window inside a larger file.
    void Open(CZipPackage& zip, const Bytes& archive) {
        Bytes all(777 + archive.size() + 300, 0x5A);
        std::copy(archive.begin(), archive.end(), all.begin() + 777);
        m_archivePath = m_dir.File("updater.bin");
        testsupport::WriteFile(m_archivePath, all);
        zip.SetBufferSizes(1500000, 16384, 32768);
        zip.Open(m_archivePath, 777, archive.size(), kelvra::kOpenExisting, 0);
    }
    std::string Target(const std::string& relative) const {
        return (std::filesystem::path(m_target) / std::filesystem::path(relative)).string();
    }
    // Files below the target folder, relative, '/'-separated, sorted: shows any
    // temporary file left behind.
    std::vector<std::string> Tree() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_target)) {
            out.push_back(std::filesystem::relative(e.path(), m_target).generic_string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    int ExtractCause(CZipPackage& zip, uint16_t index, uint32_t bufferSize = 65535) {
        try {
            zip.ExtractEntry(index, m_target, true, nullptr, nullptr, nullptr, bufferSize);
        } catch (const CZipException& e) {
            return e.m_nCause;
        }
        return 0;
    }

    testsupport::ScratchFolder m_dir;
    std::string m_target;
    std::string m_archivePath;
};

TEST_F(ExtractTest, ThePackageRunWritesEveryEntryInDirectoryOrder) {
    const std::vector<TestEntry> entries = {
        {.name = "game.exe", .data = ziptest::NoiseData(200000, 1), .externalAttr = 0x81FF0020},
        {.name = "data/", .data = "", .method = 0, .externalAttr = 0x41ED0010},
        {.name = "data/sub/notice.txt", .data = "notice", .method = 0},
        {.name = "update.kvh", .data = std::string(70000, 'h'), .descriptor = true},
    };
    testsupport::WriteFile(Target("game.exe"), "old game");
    CZipPackage zip;
    Open(zip, ziptest::BuildZip(entries));
    ASSERT_EQ(zip.GetEntryCount(), 4);
    for (int i = 0; i < zip.GetEntryCount(); ++i) {
        EXPECT_TRUE(zip.ExtractEntry(static_cast<uint16_t>(i), m_target, true, nullptr, nullptr,
                                     nullptr, 65535))
            << i;
    }
    zip.Close(false);
    EXPECT_EQ(testsupport::ReadFile(Target("game.exe")), entries[0].data);
    EXPECT_EQ(testsupport::ReadFile(Target("data/sub/notice.txt")), "notice");
    EXPECT_EQ(testsupport::ReadFile(Target("update.kvh")), entries[3].data);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"data", "data/sub", "data/sub/notice.txt",
                                                "game.exe", "update.kvh"}));
}

TEST_F(ExtractTest, EverySizeAroundTheBufferIsWrittenWhole) {
    const uint32_t buffer = 1024;
    std::vector<TestEntry> entries;
    for (size_t size : {0, 1, 1023, 1024, 1025, 2048, 3 * 1024, 5000}) {
        for (uint16_t method : {0, 8}) {
            entries.push_back({.name = std::to_string(size) + (method ? ".deflated" : ".stored"),
                               .data = ziptest::NoiseData(size, static_cast<uint32_t>(size)),
                               .method = method});
        }
    }
    CZipPackage zip;
    zip.SetBufferSizes(0, 0, 0);  // 1024-byte input chunks too
    Bytes archive = ziptest::BuildZip(entries);
    const std::string path = m_dir.File("p.zip");
    testsupport::WriteFile(path, archive);
    zip.Open(path, 0, archive.size(), kelvra::kOpenExisting, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        ASSERT_TRUE(zip.ExtractEntry(static_cast<uint16_t>(i), m_target, true, nullptr, nullptr,
                                     nullptr, buffer))
            << entries[i].name;
        EXPECT_EQ(testsupport::ReadFile(Target(entries[i].name)), entries[i].data)
            << entries[i].name;
    }
    EXPECT_EQ(std::filesystem::file_size(Target("0.stored")), 0u);
}

TEST_F(ExtractTest, CrcMismatchRaisesAndKeepsTheOldFile) {
    for (uint16_t method : {0, 8}) {
        testsupport::WriteFile(Target("a.bin"), "old");
        CZipPackage zip;
        Open(zip, ziptest::BuildZip({{.name = "a.bin",
                                      .data = ziptest::NoiseData(100000, 3),
                                      .method = method,
                                      .crc = 0x01020304}}));
        EXPECT_EQ(ExtractCause(zip, 0), CZipException::kCauseBadCrc);
        EXPECT_EQ(testsupport::ReadFile(Target("a.bin")), "old");
        EXPECT_EQ(Tree(), std::vector<std::string>{"a.bin"});
        zip.Close(true);
    }
}

TEST_F(ExtractTest, AnEntryThatEndsEarlyGivesFalseAndKeepsTheOldFile) {
    struct Case {
        const char* what;
        TestEntry entry;
    } cases[] = {
        {"deflate stream ends before the recorded size",
         {.name = "a.bin", .data = "hello", .uncompressedSize = 10}},
        {"stored data shorter than recorded",
         {.name = "a.bin", .data = "hello", .method = 0, .uncompressedSize = 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::WriteFile(Target("a.bin"), "old");
        CZipPackage zip;
        Open(zip, ziptest::BuildZip({c.entry}));
        EXPECT_FALSE(zip.ExtractEntry(0, m_target, true, nullptr, nullptr, nullptr, 65535));
        EXPECT_EQ(testsupport::ReadFile(Target("a.bin")), "old");
        EXPECT_EQ(Tree(), std::vector<std::string>{"a.bin"});
        zip.Close(false);
    }
}

TEST_F(ExtractTest, StoredEntryWithMoreDataThanRecordedEndsWithoutSpinning) {
    // 20 bytes stored, 10 recorded as the size: the extra bytes are never output.
    const std::string data = "0123456789abcdefghij";
    CZipPackage zip;
    Open(zip, ziptest::BuildZip({{.name = "a.bin",
                                  .data = data,
                                  .method = 0,
                                  .crc = ziptest::Crc32("0123456789"),
                                  .uncompressedSize = 10}}));
    EXPECT_TRUE(zip.ExtractEntry(0, m_target, true, nullptr, nullptr, nullptr, 10));
    EXPECT_EQ(testsupport::ReadFile(Target("a.bin")), "0123456789");
}

bool CancelAfterFirstBuffer(uint32_t, uint32_t, void* cancel) {
    static_cast<base::CancelSignal*>(cancel)->Set();
    return true;
}

TEST_F(ExtractTest, CancelDuringAnEntryReturnsTrueAndKeepsTheOldFile) {
    for (bool descriptor : {false, true}) {
        SCOPED_TRACE(descriptor);
        testsupport::WriteFile(Target("big.bin"), "old");
        base::CancelSignal cancel;
        CZipPackage zip;
        Open(zip, ziptest::BuildZip({{.name = "big.bin",
                                      .data = ziptest::NoiseData(300000, 4),
                                      .descriptor = descriptor}}));
        EXPECT_TRUE(zip.ExtractEntry(0, m_target, true, nullptr, &CancelAfterFirstBuffer, &cancel,
                                     65535, &cancel));
        EXPECT_TRUE(cancel.IsSet());
        EXPECT_EQ(testsupport::ReadFile(Target("big.bin")), "old");
        EXPECT_EQ(Tree(), std::vector<std::string>{"big.bin"});
        zip.Close(false);
    }
}

TEST_F(ExtractTest, CancelSeenAfterTheLastBufferStillInstallsTheCheckedFile) {
    testsupport::WriteFile(Target("small.txt"), "old");
    base::CancelSignal cancel;
    cancel.Set();
    CZipPackage zip;
    Open(zip, ziptest::BuildZip({{.name = "small.txt", .data = "new contents"}}));
    EXPECT_TRUE(zip.ExtractEntry(0, m_target, true, nullptr, nullptr, nullptr, 65535, &cancel));
    EXPECT_EQ(testsupport::ReadFile(Target("small.txt")), "new contents");
    EXPECT_EQ(Tree(), std::vector<std::string>{"small.txt"});
}

struct Progress {
    std::vector<std::pair<uint32_t, uint32_t>> calls;
    bool stopAfterFirst = false;
};

bool RecordProgress(uint32_t total, uint32_t written, void* user) {
    auto* p = static_cast<Progress*>(user);
    p->calls.emplace_back(total, written);
    return !p->stopAfterFirst;
}

TEST_F(ExtractTest, ProgressCallbackSeesEachBufferAndCanStopTheEntry) {
    const std::string data = ziptest::NoiseData(2500, 6);
    CZipPackage zip;
    Open(zip, ziptest::BuildZip({{.name = "p.bin", .data = data, .comment = "abc"}}));
    Progress progress;
    EXPECT_TRUE(zip.ExtractEntry(0, m_target, true, nullptr, &RecordProgress, &progress, 1000));
    const uint32_t total = 46 + 5 + 3;  // the central record's size
    EXPECT_EQ(progress.calls, (std::vector<std::pair<uint32_t, uint32_t>>{
                                  {total, 1000}, {total, 2000}, {total, 2500}}));
    testsupport::WriteFile(Target("p.bin"), "old");
    Progress stop{.stopAfterFirst = true};
    EXPECT_FALSE(zip.ExtractEntry(0, m_target, true, nullptr, &RecordProgress, &stop, 1000));
    EXPECT_EQ(testsupport::ReadFile(Target("p.bin")), "old");
    EXPECT_EQ(Tree(), std::vector<std::string>{"p.bin"});
}

TEST_F(ExtractTest, DirectoryEntriesMakeFoldersAndAlwaysSucceed) {
    testsupport::WriteFile(Target("blocked"), "a file in the way");
    CZipPackage zip;
    Open(zip, ziptest::BuildZip({
                  {.name = "a/b/c/", .data = "", .method = 0, .externalAttr = 0x10},
                  {.name = "blocked/", .data = "", .method = 0, .externalAttr = 0x10},
                  {.name = "blocked/x.txt", .data = "x"},
              }));
    EXPECT_TRUE(zip.ExtractEntry(0, m_target, true, nullptr, nullptr, nullptr, 65535));
    EXPECT_TRUE(std::filesystem::is_directory(Target("a/b/c")));
    EXPECT_TRUE(zip.ExtractEntry(1, m_target, true, nullptr, nullptr, nullptr, 65535));
    // The file inside the folder that could not be made fails when created.
    EXPECT_THROW(zip.ExtractEntry(2, m_target, true, nullptr, nullptr, nullptr, 65535),
                 kelvra::CFileException);
    EXPECT_EQ(testsupport::ReadFile(Target("blocked")), "a file in the way");
}

TEST_F(ExtractTest, NamesThatWouldLeaveTheTargetFolderAreRefused) {
    const char* names[] = {"../x.txt",   "..\\x.txt",  "a/../../x.txt", "a\\..\\..\\x.txt",
                           "/x.txt",     "\\x.txt",    "C:x.txt",       "C:\\x.txt",
                           "...\\x.txt", ".. \\x.txt", "a/..",          ".."};
    std::vector<TestEntry> entries;
    for (const char* n : names) entries.push_back({.name = n, .data = "escaped"});
    CZipPackage zip;
    Open(zip, ziptest::BuildZip(entries));
    for (uint16_t i = 0; i < entries.size(); ++i) {
        EXPECT_FALSE(zip.ExtractEntry(i, m_target, true, nullptr, nullptr, nullptr, 65535))
            << names[i];
        EXPECT_FALSE(zip.ExtractEntry(i, m_target, false, nullptr, nullptr, nullptr, 65535))
            << names[i];
    }
    // A new name is held to the same rule.
    EXPECT_FALSE(zip.ExtractEntry(0, m_target, true, "..\\y.txt", nullptr, nullptr, 65535));
    EXPECT_TRUE(Tree().empty());
    EXPECT_EQ(testsupport::ListFolder(m_dir.path()),
              (std::vector<std::string>{"game", "updater.bin"}));
    // Nothing was left open: a plain entry still extracts.
    zip.Close(false);
    Open(zip, ziptest::BuildZip({{.name = "a..b/..c", .data = "dots inside names are fine"}}));
    EXPECT_TRUE(zip.ExtractEntry(0, m_target, true, nullptr, nullptr, nullptr, 65535));
    EXPECT_EQ(testsupport::ReadFile(Target("a..b/..c")), "dots inside names are fine");
}

TEST_F(ExtractTest, TargetFolderSeparatorsKeepPathAndNewName) {
    CZipPackage zip;
    Open(zip, ziptest::BuildZip(
                  {{.name = "a/x.txt", .data = "first"}, {.name = "b/x.txt", .data = "second"}}));
    // Several trailing separators give the same target paths ('/' on both
    // systems; a '\\' is one only on Windows, a name's byte on POSIX).
    EXPECT_TRUE(zip.ExtractEntry(0, m_target + "//", true, nullptr, nullptr, nullptr, 65535));
    EXPECT_EQ(testsupport::ReadFile(Target("a/x.txt")), "first");
    // Without keep path both write x.txt straight into the target; the second wins.
    EXPECT_TRUE(zip.ExtractEntry(0, m_target, false, nullptr, nullptr, nullptr, 65535));
    EXPECT_TRUE(zip.ExtractEntry(1, m_target, false, nullptr, nullptr, nullptr, 65535));
    EXPECT_EQ(testsupport::ReadFile(Target("x.txt")), "second");
    EXPECT_TRUE(zip.ExtractEntry(1, m_target, true, "renamed\\y.txt", nullptr, nullptr, 65535));
    EXPECT_EQ(testsupport::ReadFile(Target("renamed/y.txt")), "second");
    // Invalid calls: no buffer, an index outside the directory.
    EXPECT_FALSE(zip.ExtractEntry(0, m_target, true, nullptr, nullptr, nullptr, 0));
    EXPECT_FALSE(zip.ExtractEntry(0, nullptr, true, nullptr, nullptr, nullptr, 0));
    EXPECT_FALSE(zip.ExtractEntry(2, m_target, true, nullptr, nullptr, nullptr, 65535));
    zip.Close(false);
    EXPECT_FALSE(zip.ExtractEntry(0, m_target, true, nullptr, nullptr, nullptr, 65535));
}

TEST_F(ExtractTest, EncryptedEntriesNeedTheRightPassword) {
    const std::string data = ziptest::NoiseData(40000, 8);
    const Bytes archive = ziptest::BuildZip({
        {.name = "secret.bin", .data = data, .password = "kelvra"},
        {.name = "stored.bin", .data = "stored secret", .method = 0, .password = "kelvra"},
        {.name = "streamed.bin",
         .data = data,
         .descriptor = true,
         .dosTime = kDosTime,
         .password = "kelvra"},
    });
    {
        // Without a password the entry is not extracted, and nothing is created.
        CZipPackage zip;
        Open(zip, archive);
        EXPECT_FALSE(zip.ExtractEntry(0, m_target, true, nullptr, nullptr, nullptr, 65535));
        EXPECT_TRUE(Tree().empty());
        zip.SetPassword("wrong");
        EXPECT_EQ(ExtractCause(zip, 0), CZipException::kCauseBadPassword);
        EXPECT_TRUE(Tree().empty());
        zip.Close(true);
    }
    CZipPackage zip;
    Open(zip, archive);
    zip.SetPassword("kelvra");
    for (uint16_t i = 0; i < 3; ++i)
        EXPECT_TRUE(zip.ExtractEntry(i, m_target, true, nullptr, nullptr, nullptr, 65535));
    EXPECT_EQ(testsupport::ReadFile(Target("secret.bin")), data);
    EXPECT_EQ(testsupport::ReadFile(Target("stored.bin")), "stored secret");
    EXPECT_EQ(testsupport::ReadFile(Target("streamed.bin")), data);
}

TEST_F(ExtractTest, TheFileGetsTheEntrysTimeAsLocalTime) {
    CZipPackage zip;
    Open(zip, ziptest::BuildZip(
                  {{.name = "t.txt", .data = "t", .dosTime = kDosTime, .dosDate = kDosDate}}));
    ASSERT_TRUE(zip.ExtractEntry(0, m_target, true, nullptr, nullptr, nullptr, 65535));
    std::tm expected{};
    expected.tm_year = 2024 - 1900;
    expected.tm_mon = 6;
    expected.tm_mday = 9;
    expected.tm_hour = 13;
    expected.tm_min = 45;
    expected.tm_sec = 30;
    expected.tm_isdst = -1;
    const std::time_t want = std::mktime(&expected);
    const auto written = std::filesystem::last_write_time(Target("t.txt"));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::file_clock::to_sys(written).time_since_epoch());
    EXPECT_EQ(seconds.count(), static_cast<long long>(want));
}

TEST_F(ExtractTest, ATargetThatCannotBeReplacedRaisesAndLeavesNoTemporaryFile) {
    std::filesystem::create_directories(Target("x.txt"));  // a folder where the file goes
    CZipPackage zip;
    Open(zip, ziptest::BuildZip({{.name = "x.txt", .data = "x"}}));
    EXPECT_THROW(zip.ExtractEntry(0, m_target, true, nullptr, nullptr, nullptr, 65535),
                 kelvra::CFileException);
    EXPECT_EQ(Tree(), std::vector<std::string>{"x.txt"});
    EXPECT_TRUE(std::filesystem::is_directory(Target("x.txt")));
}

}  // namespace
