// Damaged archives: whatever is cut off or overwritten, the reader raises its
// own exception (or the file exception) and never crashes, hangs, or writes
// outside the target folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/zip_builder.h"
#include "zip/zip_package.h"

namespace {

using kelvra::CZipPackage;
using ziptest::Bytes;

Bytes SmallArchive() {
    return ziptest::BuildZip(
        {
            {.name = "data/a.bin", .data = ziptest::NoiseData(300, 1)},
            {.name = "b.txt", .data = "stored bytes", .method = 0},
            {.name = "dir/", .data = "", .method = 0, .externalAttr = 0x10},
            {.name = "c.bin",
             .data = std::string(200, 'c'),
             .descriptor = true,
             .descriptorSignature = false},
            {.name = "d.bin", .data = "signed descriptor", .descriptor = true},
        },
        {.comment = "package"});
}

enum class Outcome { kRead, kRefused, kZipError, kFileError };

// Opens the window and reads every entry to its end, as extraction does, but
// into memory: the loops below run thousands of times and must not wait for
// the disk. Extraction to files is the same reading plus the file writes.
Outcome OpenAndReadAll(const std::string& path, uint64_t offset, uint64_t length) {
    CZipPackage zip;
    try {
        zip.SetBufferSizes(1500000, 1024, 1024);
        zip.Open(path, offset, length, kelvra::kOpenExisting, 0);
        bool all = true;
        char buffer[100];
        for (int i = 0; i < zip.GetEntryCount(); ++i) {
            const auto index = static_cast<uint16_t>(i);
            if (zip.IsDirectoryEntry(index)) continue;
            if (!zip.OpenEntry(index)) {
                all = false;
                continue;
            }
            while (zip.ReadEntry(buffer, sizeof buffer) == sizeof buffer) {
            }
            all = zip.CloseEntry(nullptr, false) == 1 && all;
        }
        zip.Close(false);
        return all ? Outcome::kRead : Outcome::kRefused;
    } catch (const kelvra::CZipException& e) {
        EXPECT_GE(e.m_nCause, 1);
        EXPECT_LE(e.m_nCause, 18);
        if (zip.IsOpen()) {
            EXPECT_EQ(e.m_strArchivePath, path);
        }
        zip.Close(true);
        return Outcome::kZipError;
    } catch (const kelvra::CFileException&) {
        zip.Close(true);
        return Outcome::kFileError;
    }
}

// The same through ExtractEntry into target.
Outcome OpenAndExtractAll(const std::string& path, uint64_t offset, uint64_t length,
                          const std::string& target) {
    CZipPackage zip;
    try {
        zip.Open(path, offset, length, kelvra::kOpenExisting, 0);
        bool all = true;
        for (int i = 0; i < zip.GetEntryCount(); ++i) {
            all = zip.ExtractEntry(static_cast<uint16_t>(i), target, true, nullptr, nullptr,
                                   nullptr, 100) &&
                  all;
        }
        zip.Close(false);
        return all ? Outcome::kRead : Outcome::kRefused;
    } catch (const kelvra::CZipException&) {
        zip.Close(true);
        return Outcome::kZipError;
    } catch (const kelvra::CFileException&) {
        zip.Close(true);
        return Outcome::kFileError;
    }
}

class DamageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_target = m_dir.File("out");
        m_path = m_dir.File("updater.bin");
    }
    // Nothing may appear beside the target folder and the archive file.
    void ExpectNothingOutside() {
        EXPECT_EQ(testsupport::ListFolder(m_dir.path()),
                  (std::vector<std::string>{"out", "updater.bin"}));
    }
    void ResetTarget() {
        std::filesystem::remove_all(m_target);
        std::filesystem::create_directories(m_target);
    }

    testsupport::ScratchFolder m_dir;
    std::string m_target;
    std::string m_path;
};

TEST_F(DamageTest, EveryTruncationRaises) {
    const Bytes archive = SmallArchive();
    ResetTarget();
    testsupport::WriteFile(m_path, archive);
    ASSERT_EQ(OpenAndExtractAll(m_path, 0, archive.size(), m_target), Outcome::kRead);
    ASSERT_EQ(OpenAndReadAll(m_path, 0, archive.size()), Outcome::kRead);
    // Cut off by the window, with the rest of the archive lying behind it.
    for (size_t n = 0; n < archive.size(); ++n) {
        EXPECT_EQ(OpenAndReadAll(m_path, 0, n), Outcome::kZipError) << "window of " << n;
    }
    // Cut off at the end of the file.
    const std::string cutPath = m_dir.File("cut.bin");
    for (size_t n = 0; n < archive.size(); ++n) {
        testsupport::WriteFile(cutPath, Bytes(archive.begin(), archive.begin() + n));
        EXPECT_EQ(OpenAndReadAll(cutPath, 0, n), Outcome::kZipError) << "cut at " << n;
    }
}

TEST_F(DamageTest, EveryOverwrittenByteRaisesRefusesOrReads) {
    const Bytes archive = SmallArchive();
    int counts[4] = {};
    for (size_t i = 0; i < archive.size(); ++i) {
        for (uint8_t value :
             {static_cast<uint8_t>(archive[i] ^ 0xFF), uint8_t{0x00}, uint8_t{0x80}}) {
            if (value == archive[i]) continue;
            Bytes damaged = archive;
            damaged[i] = value;
            testsupport::WriteFile(m_path, damaged);
            counts[static_cast<int>(OpenAndReadAll(m_path, 0, damaged.size()))]++;
        }
    }
    // Both kinds occur: bytes the reader never looks at (times, comments), and
    // damage it must catch.
    EXPECT_GT(counts[static_cast<int>(Outcome::kRead)], 0);
    EXPECT_GT(counts[static_cast<int>(Outcome::kZipError)], 0);
}

TEST_F(DamageTest, DamagedNamesAndHeadersNeverWriteOutsideTheTarget) {
    // Every byte of the central names overwritten with '.', '/' and '\\', then
    // extracted to files.
    ziptest::ZipLayout layout;
    const Bytes archive =
        ziptest::BuildZip({{.name = "ab/cd.txt", .data = "x", .method = 0}}, {}, &layout);
    const size_t name = layout.centralOffsets[0] + 46;
    for (size_t i = 0; i < 9; ++i) {
        for (char c : {'.', '/', '\\', ':'}) {
            Bytes damaged = archive;
            damaged[name + i] = static_cast<uint8_t>(c);
            damaged[layout.localOffsets[0] + 30 + i] = static_cast<uint8_t>(c);
            ResetTarget();
            testsupport::WriteFile(m_path, damaged);
            OpenAndExtractAll(m_path, 0, damaged.size(), m_target);
            ExpectNothingOutside();
        }
    }
}

TEST_F(DamageTest, HugeClaimsInHeadersStayWithinTheData) {
    // Sizes, lengths and offsets set to the largest values the fields hold.
    struct Case {
        const char* what;
        size_t field;  // offset in the central header
        int width;
    } cases[] = {
        {"compressed size", 20, 4}, {"uncompressed size", 24, 4}, {"local header offset", 42, 4},
        {"name length", 28, 2},     {"extra length", 30, 2},      {"comment length", 32, 2},
        {"disk start", 34, 2},
    };
    ziptest::ZipLayout layout;
    for (uint16_t method : {0, 8}) {
        const Bytes base = ziptest::BuildZip(
            {{.name = "a.bin", .data = ziptest::NoiseData(500, 2), .method = method}}, {}, &layout);
        for (const Case& c : cases) {
            Bytes damaged = base;
            if (c.width == 4) {
                ziptest::PutU32(damaged, layout.centralOffsets[0] + c.field, 0xFFFFFFFF);
            } else {
                ziptest::PutU16(damaged, layout.centralOffsets[0] + c.field, 0xFFFF);
            }
            testsupport::WriteFile(m_path, damaged);
            Outcome outcome = OpenAndReadAll(m_path, 0, damaged.size());
            // A stored entry claiming more output than its data ends incomplete;
            // everything else is damage.
            if (method == 0 && std::string(c.what) == "uncompressed size") {
                EXPECT_NE(outcome, Outcome::kRead) << c.what;
            } else {
                EXPECT_EQ(outcome, Outcome::kZipError) << c.what << " method " << method;
            }
        }
    }
}

}  // namespace
