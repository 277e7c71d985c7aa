// The two lowest layers: the slice file over a window and the volume storage.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/zip_builder.h"
#include "zip/slice_file.h"
#include "zip/volume_file.h"
#include "zip/zip_block.h"
#include "zip/zip_exception.h"

namespace {

using kelvra::CFile;
using kelvra::CZipException;
using ziptest::Bytes;

Bytes Counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return b;
}

int CauseOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const CZipException& e) {
        return e.m_nCause;
    }
    return 0;
}

TEST(ZipBlockTest, AllocateReusesSameSizeAndCopiesAreIndependent) {
    kelvra::CZipBlock a;
    EXPECT_EQ(a.GetData(), nullptr);
    EXPECT_EQ(a.GetSize(), 0u);
    uint8_t* p = a.Allocate(16, true);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0);
    p[3] = 9;
    EXPECT_EQ(a.Allocate(16, false), p);  // same size: same bytes, kept
    EXPECT_EQ(p[3], 9);
    a.Allocate(16, true);
    EXPECT_EQ(p[3], 0);
    kelvra::CZipBlock b;
    b = a;
    b.GetData()[0] = 1;
    EXPECT_EQ(a.GetData()[0], 0);
    b = b;  // self-assignment leaves it alone
    EXPECT_EQ(b.GetData()[0], 1);
    EXPECT_EQ(a.Allocate(0, false), nullptr);
    EXPECT_EQ(a.GetSize(), 0u);
    b = a;  // copying an empty block empties the target
    EXPECT_EQ(b.GetData(), nullptr);
}

class StorageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_path = m_dir.File("updater.bin");
        m_bytes = Counting(1000);
        testsupport::WriteFile(m_path, m_bytes);
    }
    testsupport::ScratchFolder m_dir;
    std::string m_path;
    Bytes m_bytes;
};

TEST_F(StorageTest, SliceSeeksAndLengthSeeOnlyTheWindowButReadsAreNotClipped) {
    kelvra::CSliceFile f;
    ASSERT_TRUE(f.Open(m_path, CFile::modeRead | CFile::shareDenyWrite));
    f.SetWindow(300, 200);
    EXPECT_EQ(f.GetLength(), 200u);
    EXPECT_EQ(f.Seek(-22, CFile::end), 300u + 200 - 22);
    EXPECT_EQ(f.GetPosition(), 478u);
    EXPECT_EQ(f.Seek(0, CFile::begin), 300u);
    EXPECT_EQ(f.Seek(10, CFile::current), 310u);
    // Across the window's end: the bytes of the neighbour follow.
    f.Seek(-4, CFile::end);
    uint8_t buf[10];
    ASSERT_EQ(f.Read(buf, 10), 10u);
    EXPECT_EQ(Bytes(buf, buf + 10), Bytes(m_bytes.begin() + 496, m_bytes.begin() + 506));
    // Before the start of the underlying file.
    EXPECT_THROW(f.Seek(-301, CFile::begin), kelvra::CFileException);
}

TEST_F(StorageTest, ReadBytesIsExactNeverCrossesTheWindowAndCountZeroTouchesNothing) {
    kelvra::CZipVolumeFile storage;
    storage.Open(m_path, 300, 200, kelvra::kOpenExisting, 0);
    EXPECT_EQ(storage.GetVolumeNumber(), -1);
    storage.SettleVolumeMode(0);
    EXPECT_EQ(storage.GetVolumeMode(), kelvra::kSingleVolume);
    EXPECT_EQ(storage.MultiVolumeState(), 0);
    CFile& f = *storage.ActiveFile();
    f.Seek(190, CFile::begin);
    uint8_t buf[16];
    EXPECT_EQ(storage.ReadBytes(buf, 0, true), 0u);
    EXPECT_EQ(f.GetPosition(), 490u);
    EXPECT_EQ(storage.ReadBytes(buf, 10, true), 10u);
    EXPECT_EQ(Bytes(buf, buf + 10), Bytes(m_bytes.begin() + 490, m_bytes.begin() + 500));
    // The window is the whole archive: a read past its end is cut short.
    f.Seek(195, CFile::begin);
    EXPECT_EQ(CauseOf([&] { storage.ReadBytes(buf, 10, false); }), CZipException::kCauseBadArchive);
    f.Seek(200, CFile::begin);
    EXPECT_EQ(CauseOf([&] { storage.ReadBytes(buf, 1, true); }), CZipException::kCauseBadArchive);
    storage.Close(false);
    EXPECT_EQ(storage.GetVolumeNumber(), -1);
    EXPECT_EQ(storage.ActiveFile(), nullptr);
}

TEST_F(StorageTest, ReadAtThePhysicalEndRaisesBadArchive) {
    kelvra::CZipVolumeFile storage;
    storage.Open(m_path, 900, 500, kelvra::kOpenExistingReadOnly, 0);  // window beyond the file
    storage.SettleVolumeMode(0);
    uint8_t buf[200];
    for (bool sameVolume : {true, false}) {
        storage.ActiveFile()->Seek(50, CFile::begin);
        EXPECT_EQ(CauseOf([&] { storage.ReadBytes(buf, 100, sameVolume); }),
                  CZipException::kCauseBadArchive);
    }
    try {
        storage.RaiseError(kelvra::kErrBadArchive);
        FAIL() << "RaiseError returned";
    } catch (const CZipException& e) {
        EXPECT_EQ(e.m_strArchivePath, m_path);
    }
}

TEST_F(StorageTest, OpeningAMissingFileThrowsFileExceptionAndStaysClosed) {
    kelvra::CZipVolumeFile storage;
    try {
        storage.Open(m_dir.File("missing.bin"), 0, 10, kelvra::kOpenExisting, 0);
        FAIL() << "opened a missing file";
    } catch (const kelvra::CFileException& e) {
        EXPECT_EQ(e.m_cause, kelvra::CFileException::fileNotFound);
        EXPECT_EQ(e.m_fileName, m_dir.File("missing.bin"));
        EXPECT_NE(e.m_osError, -1);
    }
    EXPECT_EQ(storage.GetVolumeNumber(), -1);
    EXPECT_THROW(storage.Open(m_path, 0, 10, kelvra::kCreateNew, 0), std::invalid_argument);
}

TEST_F(StorageTest, SettlingAVolumeNumberGivesNumberedVolumesWithTheirNames) {
    kelvra::CZipVolumeFile storage;
    const std::string last = m_dir.File("upd.zip");
    testsupport::WriteFile(last, m_bytes);
    storage.Open(last, 0, 1000, kelvra::kOpenExisting, 0);
    storage.SettleVolumeMode(3);
    EXPECT_EQ(storage.GetVolumeMode(), kelvra::kNumberedVolumes);
    EXPECT_EQ(storage.GetVolumeLimit(), 3);
    EXPECT_EQ(storage.MultiVolumeState(), -1);
    EXPECT_EQ(storage.NumberedVolumeName(true), last);
    // The volumes before the last are upd.000 ... upd.002 beside it.
    testsupport::WriteFile(m_dir.File("upd.001"), Bytes{'v', '1'});
    storage.SwitchToVolume(1);
    EXPECT_EQ(storage.GetVolumeNumber(), 1);
    EXPECT_EQ(storage.ActiveFile()->GetFilePath(), m_dir.File("upd.001"));
    EXPECT_EQ(storage.NumberedVolumeName(false), m_dir.File("upd.001"));
    // A missing volume is the platform's file error; one past the last is damage.
    EXPECT_THROW(storage.SwitchToVolume(2), kelvra::CFileException);
    EXPECT_EQ(CauseOf([&] { storage.SwitchToVolume(4); }), CZipException::kCauseBadArchive);
}

class RemovableStorage : public kelvra::CZipVolumeFile {
  protected:
    bool IsRemovableDrive(const std::string&) const override { return true; }
};

TEST_F(StorageTest, RemovableVolumesWithoutCallbackRaiseNoVolumeCallback) {
    RemovableStorage storage;
    storage.Open(m_path, 0, 1000, kelvra::kOpenExisting, 0);
    EXPECT_EQ(CauseOf([&] { storage.SettleVolumeMode(2); }), CZipException::kCauseNoVolumeCallback);
    // A volume size given at Open means numbered volumes, removable drive or not.
    RemovableStorage numbered;
    numbered.Open(m_path, 0, 1000, kelvra::kOpenExisting, 1 << 20);
    numbered.SettleVolumeMode(2);
    EXPECT_EQ(numbered.GetVolumeMode(), kelvra::kNumberedVolumes);
    // On the machines we build for, no drive is removable.
    kelvra::CZipVolumeFile plain;
    plain.Open(m_path, 0, 1000, kelvra::kOpenExisting, 0);
    plain.SettleVolumeMode(2);
    EXPECT_EQ(plain.GetVolumeMode(), kelvra::kNumberedVolumes);
}

TEST_F(StorageTest, ASingleVolumeArchiveThatNamesAnotherVolumeIsDamaged) {
    kelvra::CZipVolumeFile storage;
    storage.Open(m_path, 0, 1000, kelvra::kOpenExisting, 0);
    storage.SettleVolumeMode(0);
    storage.SwitchToVolume(0);  // the same volume: nothing happens
    EXPECT_EQ(CauseOf([&] { storage.SwitchToVolume(1); }), CZipException::kCauseBadArchive);
}

}  // namespace
