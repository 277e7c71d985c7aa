// The slice file keeps its position itself and reads ahead in blocks: every
// mix of seeks and reads, across the edges of its block, of the window and of
// the file, must give the bytes and positions the file itself has.
#include <gtest/gtest.h>

#include "tests/support/zip_builder.h"
#include "zip/slice_file.h"

namespace {

using kelvra::CFile;
using kelvra::CSliceFile;
using ziptest::Bytes;

constexpr uint64_t kStart = 1000;
constexpr uint64_t kBlock = CSliceFile::kReadAheadSize;

class ReadAheadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_bytes.resize(3 * kBlock + 5000);
        for (size_t i = 0; i < m_bytes.size(); ++i) {
            m_bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
        }
        m_path = m_dir.File("updater.bin");
        testsupport::WriteFile(m_path, m_bytes);
    }
    testsupport::ScratchFolder m_dir;
    std::string m_path;
    Bytes m_bytes;
};

TEST_F(ReadAheadTest, SeeksAndReadsGiveTheFilesBytesAndPositions) {
    const uint64_t length = 2 * kBlock + 100;  // the window ends inside the file
    struct Step {
        const char* what;
        CFile::SeekPosition from;
        int64_t offset;
        uint32_t count;
    } steps[] = {
        {"small read at the start", CFile::begin, 0, 30},
        {"goes on inside the block", CFile::current, 0, 1000},
        {"back inside the block", CFile::current, -500, 10},
        {"ends one byte before the block's end", CFile::begin, static_cast<int64_t>(kBlock - 50),
         49},
        {"crosses the block's end", CFile::current, -10, 100},
        {"as large as a block", CFile::begin, 7, static_cast<uint32_t>(kBlock)},
        {"after a large read", CFile::current, 0, 64},
        {"larger than a block, across the window's end", CFile::begin,
         static_cast<int64_t>(length - kBlock / 2), static_cast<uint32_t>(kBlock + 9)},
        {"the last bytes of the window and beyond", CFile::end, -20, 300},
        {"behind the window", CFile::end, 40, 16},
        {"across the end of the file", CFile::begin,
         static_cast<int64_t>(m_bytes.size() - kStart - 7), 50},
        {"past the end of the file", CFile::begin, static_cast<int64_t>(m_bytes.size()), 10},
        {"backwards from the end of the window", CFile::end, -static_cast<int64_t>(kBlock + 3), 5},
        {"at the start of the underlying file", CFile::begin, -static_cast<int64_t>(kStart), 20},
    };
    CSliceFile f;
    ASSERT_TRUE(f.Open(m_path, CFile::modeRead | CFile::shareDenyWrite));
    f.SetWindow(kStart, length);
    uint64_t expected = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const uint64_t base = s.from == CFile::begin ? kStart
                              : s.from == CFile::end ? kStart + length
                                                     : expected;
        expected = base + s.offset;
        EXPECT_EQ(f.Seek(s.offset, s.from), expected);
        Bytes got(s.count);
        const uint32_t n = f.Read(got.data(), s.count);
        const uint64_t available = expected < m_bytes.size() ? m_bytes.size() - expected : 0;
        ASSERT_EQ(n, std::min<uint64_t>(s.count, available));
        got.resize(n);
        EXPECT_EQ(got, Bytes(m_bytes.begin() + std::min<uint64_t>(expected, m_bytes.size()),
                             m_bytes.begin() + std::min<uint64_t>(expected + n, m_bytes.size())));
        expected += n;
        EXPECT_EQ(f.GetPosition(), expected);
    }
}

TEST_F(ReadAheadTest, ReopeningOrMovingTheWindowReadsTheNewFile) {
    CSliceFile f;
    ASSERT_TRUE(f.Open(m_path, CFile::modeRead | CFile::shareDenyWrite));
    f.SetWindow(0, m_bytes.size());
    uint8_t b[4];
    f.Seek(0, CFile::begin);
    ASSERT_EQ(f.Read(b, 4), 4u);
    EXPECT_EQ(Bytes(b, b + 4), Bytes(m_bytes.begin(), m_bytes.begin() + 4));
    // Another file at the same offsets: nothing read ahead from the first may show.
    const std::string other = m_dir.File("other.bin");
    testsupport::WriteFile(other, Bytes(100, 0xAB));
    ASSERT_TRUE(f.Open(other, CFile::modeRead | CFile::shareDenyWrite));
    EXPECT_EQ(f.GetPosition(), 0u);
    f.SetWindow(0, 100);
    ASSERT_EQ(f.Read(b, 4), 4u);
    EXPECT_EQ(Bytes(b, b + 4), Bytes(4, 0xAB));
    f.Close();
    EXPECT_THROW(f.Read(b, 4), kelvra::CFileException);
    EXPECT_THROW(f.Seek(0, CFile::begin), kelvra::CFileException);
}

}  // namespace
