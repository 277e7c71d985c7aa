// The central directory: the end record search, its checks, central and local
// headers, data descriptors, archives inside a larger file.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "platform/codepage.h"
#include "tests/support/zip_builder.h"
#include "zip/zip_package.h"

namespace {

using kelvra::CZipException;
using kelvra::CZipPackage;
using ziptest::Bytes;
using ziptest::TestEntry;

class DirectoryTest : public ::testing::Test {
  protected:
    // Writes front + archive + back into one file and opens the archive's window.
    void OpenInside(CZipPackage& zip, const Bytes& archive, const Bytes& front = {},
                    const Bytes& back = {}, int extraInWindow = 0) {
        Bytes all = front;
        all.insert(all.end(), archive.begin(), archive.end());
        all.insert(all.end(), back.begin(), back.end());
        m_path = m_dir.File("updater.bin");
        testsupport::WriteFile(m_path, all);
        zip.Open(m_path, front.size() - extraInWindow, archive.size() + extraInWindow,
                 kelvra::kOpenExisting, 0);
    }
    int OpenCause(const Bytes& archive, uint64_t offset = 0,
                  std::optional<uint64_t> length = std::nullopt) {
        m_path = m_dir.File("updater.bin");
        testsupport::WriteFile(m_path, archive);
        CZipPackage zip;
        try {
            zip.Open(m_path, offset, length.value_or(archive.size()), kelvra::kOpenExisting, 0);
        } catch (const CZipException& e) {
            EXPECT_EQ(e.m_strArchivePath, m_path);
            return e.m_nCause;
        }
        return 0;
    }
    std::string ReadWhole(CZipPackage& zip, uint16_t index) {
        EXPECT_TRUE(zip.OpenEntry(index));
        std::string out;
        char chunk[4096];
        uint32_t n = 0;
        do {
            n = zip.ReadEntry(chunk, sizeof chunk);
            out.append(chunk, n);
        } while (n == sizeof chunk);
        EXPECT_EQ(zip.CloseEntry(nullptr, false), 1);
        return out;
    }

    testsupport::ScratchFolder m_dir;
    std::string m_path;
};

TEST_F(DirectoryTest, ArchiveWithBytesInFrontAndANeighbourBehindReadsLikeAFileOfItsOwn) {
    const std::vector<TestEntry> entries = {
        {.name = "game.exe", .data = ziptest::NoiseData(5000, 1)},
        {.name = "dir/sub/a.txt", .data = "alpha", .method = 0},
    };
    const Bytes archive = ziptest::BuildZip(entries);
    // The neighbour is itself a complete archive, whose end record must not be taken.
    const Bytes neighbour = ziptest::BuildZip({{.name = "other.txt", .data = "neighbour"}});
    for (int bytesInFront : {0, 5}) {
        SCOPED_TRACE(bytesInFront);
        CZipPackage zip;
        OpenInside(zip, archive, Bytes(0x200, 0xEE), neighbour, bytesInFront);
        EXPECT_EQ(zip.Index().m_nArchiveStart, static_cast<uint64_t>(bytesInFront));
        EXPECT_EQ(zip.Index().m_nEndRecordPos, archive.size() + bytesInFront - 22);
        ASSERT_EQ(zip.GetEntryCount(), 2);
        kelvra::CZipEntry entry;
        ASSERT_TRUE(zip.GetEntryInfo(entry, 1));
        EXPECT_EQ(entry.GetName(), "dir\\sub\\a.txt");  // '/' held as '\'
        EXPECT_EQ(entry.m_externalAttr, 0x81B60020u);
        EXPECT_EQ(entry.m_crc32, ziptest::Crc32("alpha"));
        EXPECT_EQ(ReadWhole(zip, 0), entries[0].data);
        EXPECT_EQ(ReadWhole(zip, 1), "alpha");
        zip.Close(false);
    }
}

TEST_F(DirectoryTest, NamesAreHeldInTheAnsiCodePageWithBackslashes) {
    // Stored names are OEM bytes; the directory holds them converted, '/' as '\\'.
    const std::string stored = "dir/\x81\x9A\xE9.txt";
    CZipPackage zip;
    OpenInside(zip, ziptest::BuildZip({{.name = stored, .data = "x"}}));
    kelvra::CZipEntry entry;
    ASSERT_TRUE(zip.GetEntryInfo(entry, 0));
    EXPECT_EQ(entry.GetName(), platform::OemToAnsi("dir\\\x81\x9A\xE9.txt"));
    EXPECT_EQ(entry.GetName().size(), stored.size());
}

TEST_F(DirectoryTest, EndRecordSignatureInTheCommentIsTakenNearestTheEnd) {
    // A comment that ends with a false end record: the search takes it (nearest to
    // the end); this one reads as an archive without entries.
    std::string comment = "release notes PK\x05\x06";
    comment += std::string(18, '\0');  // a record of zeros: no entries, no directory
    ziptest::ZipOptions options{.comment = comment};
    Bytes archive = ziptest::BuildZip({{.name = "a.txt", .data = "x"}}, options);
    CZipPackage zip;
    OpenInside(zip, archive);
    // The false record says: 0 entries, directory size 0, at offset 0.
    EXPECT_EQ(zip.GetEntryCount(), 0);
    EXPECT_EQ(zip.Index().m_nEndRecordPos, archive.size() - 22);
    zip.Close(false);
    // One whose comment length would run past the window is damaged.
    std::string shortComment = "PK\x05\x06";
    shortComment += std::string(16, '\0') + std::string("\x09\x00", 2);
    Bytes bad = ziptest::BuildZip({{.name = "a.txt", .data = "x"}}, {.comment = shortComment});
    EXPECT_EQ(OpenCause(bad), CZipException::kCauseBadArchive);
}

TEST_F(DirectoryTest, SignatureAcrossASearchChunkBoundaryIsFound) {
    // With 1024-byte chunks the second chunk ends 3 bytes into the first one; place
    // the end record so its signature straddles the first chunk's start.
    // Comments of 1003 to 1005 bytes put the signature 1 to 3 bytes before the first
    // chunk, so it lies across the boundary.
    for (size_t commentLength : {1001, 1002, 1003, 1004, 1005, 1006, 3000}) {
        SCOPED_TRACE(commentLength);
        Bytes archive = ziptest::BuildZip({{.name = "a.txt", .data = "abc"}},
                                          {.comment = std::string(commentLength, 'c')});
        CZipPackage zip;
        zip.SetBufferSizes(0, 0, 0);
        OpenInside(zip, archive);
        EXPECT_EQ(zip.GetEntryCount(), 1);
        EXPECT_EQ(ReadWhole(zip, 0), "abc");
    }
}

TEST_F(DirectoryTest, EmptyArchiveOf22BytesLoadsWithNoEntries) {
    Bytes archive = ziptest::BuildZip({});
    ASSERT_EQ(archive.size(), 22u);
    CZipPackage zip;
    OpenInside(zip, archive, Bytes(64, 1), Bytes(64, 2));
    EXPECT_EQ(zip.GetEntryCount(), 0);
    EXPECT_EQ(zip.Index().m_nEndRecordPos, 0u);
    zip.Close(false);
}

TEST_F(DirectoryTest, WindowShorterThanASignatureHasNoEndRecord) {
    Bytes archive = ziptest::BuildZip({});
    for (uint64_t length : {0, 1, 2, 3}) {
        // The window holds the start of a real end record, cut short.
        EXPECT_EQ(OpenCause(archive, 0, length), CZipException::kCauseNoEndRecord) << length;
    }
    EXPECT_EQ(OpenCause(Bytes(70000, 0)), CZipException::kCauseNoEndRecord);
    // An end record more than 65557 bytes from the end is not looked for.
    Bytes far = archive;
    far.resize(far.size() + 65536, 0);
    EXPECT_EQ(OpenCause(far), CZipException::kCauseNoEndRecord);
}

TEST_F(DirectoryTest, DataDescriptorsWithAndWithoutSignatureAreCheckedAfterTheData) {
    const std::vector<TestEntry> entries = {
        {.name = "signed.bin", .data = ziptest::NoiseData(3000, 2), .descriptor = true},
        {.name = "bare.bin",
         .data = ziptest::NoiseData(100, 3),
         .method = 0,
         .descriptor = true,
         .descriptorSignature = false},
        {.name = "bare-deflated.bin",
         .data = ziptest::NoiseData(70000, 4),
         .descriptor = true,
         .descriptorSignature = false},
    };
    CZipPackage zip;
    OpenInside(zip, ziptest::BuildZip(entries));
    for (uint16_t i = 0; i < 3; ++i) EXPECT_EQ(ReadWhole(zip, i), entries[i].data) << i;
    zip.Close(false);

    // A descriptor that disagrees with the central record is damage.
    std::vector<TestEntry> wrong = entries;
    wrong[1].descriptorCrc = 0x12345678;
    CZipPackage bad;
    OpenInside(bad, ziptest::BuildZip(wrong));
    ASSERT_TRUE(bad.OpenEntry(1));
    std::string out(200, '\0');
    EXPECT_EQ(bad.ReadEntry(out.data(), 200), 100u);
    try {
        bad.CloseEntry(nullptr, false);
        FAIL() << "descriptor mismatch accepted";
    } catch (const CZipException& e) {
        EXPECT_EQ(e.m_nCause, CZipException::kCauseBadArchive);
    }
}

TEST_F(DirectoryTest, LocalHeaderMustMatchItsCentralRecord) {
    struct Case {
        const char* what;
        TestEntry entry;
        bool accepted;
    } cases[] = {
        {"local name differs, same length",
         {.name = "a.txt", .data = "x", .localName = "b.txt"},
         true},
        {"local name of another length",
         {.name = "a.txt", .data = "x", .localName = "ab.txt"},
         false},
        {"method differs", {.name = "a.txt", .data = "x", .localMethod = 0}, false},
        {"flags differ", {.name = "a.txt", .data = "x", .localFlags = 0x0800}, false},
        {"sizes differ", {.name = "a.txt", .data = "x", .localUncompressedSize = 2}, false},
        {"unknown method", {.name = "a.txt", .data = "x", .method = 12}, false},
        {"local extra field is skipped",
         {.name = "a.txt", .data = "x", .localExtra = std::string(40, 'e')},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CZipPackage zip;
        OpenInside(zip, ziptest::BuildZip({c.entry}));
        if (c.accepted) {
            EXPECT_EQ(ReadWhole(zip, 0), "x");
        } else {
            try {
                zip.OpenEntry(0);
                ADD_FAILURE() << "opened";
            } catch (const CZipException& e) {
                EXPECT_EQ(e.m_nCause, CZipException::kCauseBadArchive);
            }
        }
    }
}

TEST_F(DirectoryTest, EndRecordChecks) {
    ziptest::ZipLayout layout;
    const Bytes good = ziptest::BuildZip(
        {{.name = "a.txt", .data = "one"}, {.name = "b.txt", .data = "two"}}, {}, &layout);
    const size_t end = layout.endRecordOffset;
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        int cause;
    } cases[] = {
        {"directory claims more entries", [&](Bytes& b) { ziptest::PutU16(b, end + 10, 3); }, 10},
        {"directory claims many more entries",
         [&](Bytes& b) { ziptest::PutU16(b, end + 10, 0xFFFF); }, 10},
        {"entries without directory size", [&](Bytes& b) { ziptest::PutU32(b, end + 12, 0); }, 10},
        {"directory size without entries", [&](Bytes& b) { ziptest::PutU16(b, end + 10, 0); }, 10},
        {"directory beyond the end record", [&](Bytes& b) { ziptest::PutU32(b, end + 16, 0x1000); },
         10},
        {"offset and size wrap around 32 bits",
         [&](Bytes& b) {
             ziptest::PutU32(b, end + 12, 0xFFFFFFF0);
             ziptest::PutU32(b, end + 16, 0x20);
         },
         10},
        {"directory starts on another disk", [&](Bytes& b) { ziptest::PutU16(b, end + 6, 1); }, 10},
        {"wrong central signature", [&](Bytes& b) { b[layout.centralOffsets[1]] = 'Q'; }, 10},
        {"name runs into the end record",
         [&](Bytes& b) { ziptest::PutU16(b, layout.centralOffsets[1] + 28, 20); }, 10},
        {"name runs past the window",
         [&](Bytes& b) { ziptest::PutU16(b, layout.centralOffsets[1] + 28, 40); }, 10},
        {"comment runs past the data",
         [&](Bytes& b) { ziptest::PutU16(b, layout.centralOffsets[1] + 32, 60000); }, 10},
    };
    for (const Case& c : cases) {
        Bytes b = good;
        c.damage(b);
        EXPECT_EQ(OpenCause(b), c.cause) << c.what;
    }
    EXPECT_EQ(OpenCause(good), 0);
}

TEST_F(DirectoryTest, NumberedVolumesAreReadAcrossTheirFiles) {
    // One archive cut into upd.000, upd.001 and upd.zip: the entries' data crosses
    // from the first volume into the second, the directory is on the last.
    const std::vector<TestEntry> entries = {
        {.name = "a.bin", .data = ziptest::NoiseData(3000, 7), .method = 0},
        {.name = "b.bin", .data = ziptest::NoiseData(500, 8)},
    };
    ziptest::ZipLayout layout;
    Bytes whole = ziptest::BuildZip(entries, {}, &layout);
    const size_t cut1 = 1000, cut2 = layout.directoryOffset;
    Bytes v0(whole.begin(), whole.begin() + cut1);
    Bytes v1(whole.begin() + cut1, whole.begin() + cut2);
    Bytes v2(whole.begin() + cut2, whole.end());
    // The second entry's local header sits on volume 1, offsets count per volume;
    // the directory starts at offset 0 of volume 2.
    ziptest::PutU16(v2, layout.centralOffsets[1] - cut2 + 34, 1);
    ziptest::PutU32(v2, layout.centralOffsets[1] - cut2 + 42,
                    static_cast<uint32_t>(layout.localOffsets[1] - cut1));
    const size_t endInV2 = layout.endRecordOffset - cut2;
    ziptest::PutU16(v2, endInV2 + 4, 2);
    ziptest::PutU16(v2, endInV2 + 6, 2);
    ziptest::PutU32(v2, endInV2 + 16, 0);
    testsupport::WriteFile(m_dir.File("upd.000"), v0);
    testsupport::WriteFile(m_dir.File("upd.001"), v1);
    testsupport::WriteFile(m_dir.File("upd.zip"), v2);
    CZipPackage zip;
    zip.Open(m_dir.File("upd.zip"), 0, v2.size(), kelvra::kOpenExisting, 0);
    EXPECT_EQ(zip.Storage().GetVolumeMode(), kelvra::kNumberedVolumes);
    ASSERT_EQ(zip.GetEntryCount(), 2);
    EXPECT_EQ(ReadWhole(zip, 0), entries[0].data);
    EXPECT_EQ(ReadWhole(zip, 1), entries[1].data);
    zip.Close(false);
}

}  // namespace
