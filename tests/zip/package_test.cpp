// The archive object: buffer sizes, open and close, entry information, and the
// record of zlib's memory.
#include <gtest/gtest.h>

#include "tests/support/zip_builder.h"
#include "zip/zip_package.h"

namespace {

using kelvra::CZipException;
using kelvra::CZipPackage;
using ziptest::Bytes;

class PackageTest : public ::testing::Test {
  protected:
    std::string Write(const Bytes& archive) {
        const std::string path = m_dir.File("package.zip");
        testsupport::WriteFile(path, archive);
        m_size = archive.size();
        return path;
    }
    testsupport::ScratchFolder m_dir;
    size_t m_size = 0;
};

TEST_F(PackageTest, SetBufferSizesRaisesToTheMinimumAndOnlyWhileClosed) {
    CZipPackage zip;
    EXPECT_EQ(zip.ReadBufferSize(), 16384);
    EXPECT_EQ(zip.Storage().m_nWriteBufferSize, 65535u);
    EXPECT_EQ(zip.Index().m_nSearchBufferSize, 32768u);
    zip.SetBufferSizes(100, 100, 100);
    EXPECT_EQ(zip.Storage().m_nWriteBufferSize, 1024u);
    EXPECT_EQ(zip.ReadBufferSize(), 1024);
    EXPECT_EQ(zip.Index().m_nSearchBufferSize, 1024u);
    zip.SetBufferSizes(-5, 0, 1023);
    EXPECT_EQ(zip.ReadBufferSize(), 1024);
    zip.SetBufferSizes(1500000, 16384, 32768);
    EXPECT_EQ(zip.Storage().m_nWriteBufferSize, 1500000u);
    const std::string path = Write(ziptest::BuildZip({{.name = "a.txt", .data = "a"}}));
    zip.Open(path, 0, m_size, kelvra::kOpenExisting, 0);
    zip.SetBufferSizes(100, 100, 100);  // open: nothing changes
    EXPECT_EQ(zip.Storage().m_nWriteBufferSize, 1500000u);
    EXPECT_EQ(zip.ReadBufferSize(), 16384);
    EXPECT_EQ(zip.Index().m_nSearchBufferSize, 32768u);
}

TEST_F(PackageTest, OpenCountCloseAndReopen) {
    CZipPackage zip;
    EXPECT_EQ(zip.GetEntryCount(), 0);
    EXPECT_FALSE(zip.IsOpen());
    const std::string path = Write(ziptest::BuildZip({{.name = "a.txt", .data = "a"},
                                                      {.name = "b.txt", .data = "b"},
                                                      {.name = "c.txt", .data = "c"}}));
    zip.Open(path, 0, m_size, kelvra::kOpenExisting, 0);
    EXPECT_TRUE(zip.IsOpen());
    EXPECT_EQ(zip.GetEntryCount(), 3);
    // A second Open on an open archive changes nothing and raises nothing.
    zip.Open(m_dir.File("missing.zip"), 0, 10, kelvra::kOpenExisting, 0);
    EXPECT_EQ(zip.GetEntryCount(), 3);
    zip.Close(false);
    EXPECT_EQ(zip.GetEntryCount(), 0);
    EXPECT_FALSE(zip.IsOpen());
    zip.Close(false);  // twice: nothing
    zip.Open(path, 0, m_size, kelvra::kOpenExisting, 0);
    EXPECT_EQ(zip.GetEntryCount(), 3);
}

TEST_F(PackageTest, EntryInfoAndDirectoryTestRefuseIndexesOutsideTheDirectory) {
    CZipPackage zip;
    kelvra::CZipEntry entry;
    entry.m_crc32 = 77;
    EXPECT_FALSE(zip.GetEntryInfo(entry, 0));  // closed
    const std::string path = Write(ziptest::BuildZip({
        {.name = "folder/", .data = "", .method = 0, .externalAttr = 0x10},
        {.name = "game.exe", .data = "MZ", .externalAttr = 0x81FF0020},
        {.name = "unix-dir/", .data = "", .method = 0, .externalAttr = 0x41ED0010},
    }));
    zip.Open(path, 0, m_size, kelvra::kOpenExisting, 0);
    EXPECT_FALSE(zip.GetEntryInfo(entry, 3));
    EXPECT_EQ(entry.m_crc32, 77u);  // untouched
    EXPECT_FALSE(zip.IsDirectoryEntry(3));
    EXPECT_TRUE(zip.IsDirectoryEntry(0));
    EXPECT_FALSE(zip.IsDirectoryEntry(1));
    EXPECT_TRUE(zip.IsDirectoryEntry(2));
    ASSERT_TRUE(zip.GetEntryInfo(entry, 1));
    EXPECT_EQ(entry.GetName(), "game.exe");
    EXPECT_EQ(entry.m_externalAttr, 0x81FF0020u);
    EXPECT_EQ(entry.CentralRecordSize(), 46u + 8);
    zip.Close(false);
    EXPECT_FALSE(zip.IsDirectoryEntry(0));
}

TEST_F(PackageTest, CloseAfterAFailedOpenReleasesTheFile) {
    CZipPackage zip;
    const std::string path = Write(Bytes(100, 0));
    EXPECT_THROW(zip.Open(path, 0, m_size, kelvra::kOpenExisting, 0), CZipException);
    EXPECT_FALSE(zip.IsOpen());
    EXPECT_TRUE(zip.Storage().HasOpenFile());
    zip.Close(false);  // counts as closed: nothing
    EXPECT_TRUE(zip.Storage().HasOpenFile());
    zip.Close(true);
    EXPECT_FALSE(zip.Storage().HasOpenFile());
    // And the object opens a good archive afterwards.
    const std::string good = Write(ziptest::BuildZip({{.name = "a", .data = "a"}}));
    zip.Open(good, 0, m_size, kelvra::kOpenExisting, 0);
    EXPECT_EQ(zip.GetEntryCount(), 1);
}

TEST_F(PackageTest, CloseWithAnOpenEntryChecksItsCrc) {
    const std::string data = ziptest::NoiseData(5000, 9);
    const std::string path =
        Write(ziptest::BuildZip({{.name = "a.bin", .data = data, .crc = 0xBAD}}));
    {
        CZipPackage zip;
        zip.Open(path, 0, m_size, kelvra::kOpenExisting, 0);
        ASSERT_TRUE(zip.OpenEntry(0));
        EXPECT_FALSE(zip.OpenEntry(0));  // one entry at a time
        std::string out(data.size(), '\0');
        EXPECT_EQ(zip.ReadEntry(out.data(), static_cast<uint32_t>(out.size())), data.size());
        try {
            zip.Close(false);
            FAIL() << "CRC mismatch not raised";
        } catch (const CZipException& e) {
            EXPECT_EQ(e.m_nCause, CZipException::kCauseBadCrc);
        }
        zip.Close(true);
        EXPECT_FALSE(zip.IsOpen());
    }
    // Read only part of the way: no CRC check, the close passes.
    CZipPackage zip;
    zip.Open(path, 0, m_size, kelvra::kOpenExisting, 0);
    ASSERT_TRUE(zip.OpenEntry(0));
    char part[100];
    EXPECT_EQ(zip.ReadEntry(part, sizeof part), 100u);
    EXPECT_EQ(zip.CloseEntry(nullptr, false), -1);
    EXPECT_EQ(zip.CloseEntry(nullptr, false), 0);  // none open
    zip.Close(false);
}

TEST_F(PackageTest, InflateBlocksAreReturnedAfterAnErrorAndAfterANormalEnd) {
    std::string data = ziptest::NoiseData(20000, 5);
    // Good deflate data for half the entry, then a block of the reserved type.
    const std::string broken = ziptest::RawDeflate(data.substr(0, 10000), false) + "\x07";
    const std::string path =
        Write(ziptest::BuildZip({{.name = "a.bin", .data = data, .storedData = broken}}));
    {
        CZipPackage zip;
        zip.Open(path, 0, m_size, kelvra::kOpenExisting, 0);
        ASSERT_TRUE(zip.OpenEntry(0));
        EXPECT_GT(zip.InflateBlockCount(), 0u);
        std::string out(data.size(), '\0');
        try {
            zip.ReadEntry(out.data(), static_cast<uint32_t>(out.size()));
            FAIL() << "corrupt deflate data accepted";
        } catch (const CZipException& e) {
            EXPECT_EQ(e.m_nCause, CZipException::kCauseDataError);
        }
        EXPECT_GT(zip.InflateBlockCount(), 0u);
        zip.Close(true);
        EXPECT_EQ(zip.InflateBlockCount(), 0u);
    }
    {
        // Destroyed with the stream still open: the destructor returns the blocks
        // (the leak checker of a sanitizer build sees them otherwise).
        CZipPackage zip;
        zip.Open(path, 0, m_size, kelvra::kOpenExisting, 0);
        ASSERT_TRUE(zip.OpenEntry(0));
    }
    const std::string good = Write(ziptest::BuildZip({{.name = "a.bin", .data = data}}));
    CZipPackage zip;
    zip.Open(good, 0, m_size, kelvra::kOpenExisting, 0);
    ASSERT_TRUE(zip.OpenEntry(0));
    std::string out(data.size(), '\0');
    EXPECT_EQ(zip.ReadEntry(out.data(), static_cast<uint32_t>(out.size())), data.size());
    EXPECT_EQ(out, data);
    EXPECT_EQ(zip.CloseEntry(nullptr, false), 1);
    EXPECT_EQ(zip.InflateBlockCount(), 0u);
}

TEST_F(PackageTest, AllocationTrackingRecordsAndForgetsEachBlockOnce) {
    std::vector<void*> blocks;
    void* a = CZipPackage::InflateAlloc(&blocks, 10, 100);
    void* b = CZipPackage::InflateAlloc(&blocks, 1, 7);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(blocks.size(), 2u);
    CZipPackage::InflateFree(&blocks, a);
    EXPECT_EQ(blocks, std::vector<void*>{b});
    CZipPackage::InflateFree(&blocks, b);
    EXPECT_TRUE(blocks.empty());
    void* c = CZipPackage::InflateAlloc(nullptr, 4, 4);  // untracked
    ASSERT_NE(c, nullptr);
    CZipPackage::InflateFree(nullptr, c);
}

}  // namespace
