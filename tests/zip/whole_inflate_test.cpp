// Deflated entries that fit in memory are decoded in one call; anything that is
// not a clean stream of the recorded sizes must come out as zlib's stream would
// have it: the same bytes, the same errors, the same incomplete entries.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/zip_builder.h"
#include "zip/zip_package.h"

namespace {

using kelvra::CZipException;
using kelvra::CZipPackage;
using ziptest::TestEntry;

// What extracting one entry came to: "true", "false" or the cause raised.
std::string Outcome(CZipPackage& zip, const std::string& target) {
    try {
        return zip.ExtractEntry(0, target, true, nullptr, nullptr, nullptr, 65535) ? "true"
                                                                                   : "false";
    } catch (const CZipException& e) {
        return "cause " + std::to_string(e.m_nCause);
    }
}

class WholeInflateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_target = m_dir.File("game");
        std::filesystem::create_directories(m_target);
    }
    // The archive in a window of a larger file, another package's bytes behind it.
    void Open(CZipPackage& zip, const ziptest::Bytes& archive) {
        ziptest::Bytes all(archive);
        all.insert(all.end(), 4096, 0x33);
        const std::string path = m_dir.File("updater.bin");
        testsupport::WriteFile(path, all);
        zip.SetBufferSizes(1500000, 16384, 32768);
        zip.Open(path, 0, archive.size(), kelvra::kOpenExisting, 0);
    }
    std::string Target(const std::string& name) const { return m_target + "/" + name; }

    // An entry of data stored as stream comes out as zlib's stream of it
    // makes it (a data descriptor keeps an entry from being decoded whole):
    // the same outcome, the same bytes; the file itself unless damaged.
    void ExpectTheStreamsAnswer(const std::string& data, const std::string& stream, bool damaged) {
        std::string outcome[2], bytes[2];
        for (int streamed = 0; streamed < 2; ++streamed) {
            std::filesystem::remove_all(m_target);
            std::filesystem::create_directories(m_target);
            CZipPackage zip;
            Open(zip, ziptest::BuildZip({{.name = "a.bin",
                                          .data = data,
                                          .descriptor = streamed == 1,
                                          .storedData = stream}}));
            outcome[streamed] = Outcome(zip, m_target);
            bytes[streamed] = std::filesystem::exists(Target("a.bin"))
                                  ? testsupport::ReadFile(Target("a.bin"))
                                  : std::string("<none>");
            zip.Close(true);
        }
        EXPECT_EQ(outcome[0], outcome[1]);
        EXPECT_TRUE(bytes[0] == bytes[1]);
        if (!damaged) {
            EXPECT_EQ(outcome[0], "true");
            EXPECT_TRUE(bytes[0] == data);
        }
    }

    testsupport::ScratchFolder m_dir;
    std::string m_target;
};

TEST_F(WholeInflateTest, EverySizeGivesTheSameBytes) {
    // Around the output buffer, the input chunk, the read-ahead block and past
    // the largest entry decoded whole.
    const size_t most = kelvra::CWholeEntryInflater().MaxEntrySize();
    for (size_t size : {size_t{0}, size_t{1}, size_t{16384}, size_t{65535}, size_t{65536},
                        size_t{262145}, most, most + 1, size_t{3000000}}) {
        SCOPED_TRACE(size);
        const std::string data = ziptest::NoiseData(size, static_cast<uint32_t>(size));
        CZipPackage zip;
        Open(zip, ziptest::BuildZip({{.name = "a.bin", .data = data}}));
        ASSERT_EQ(Outcome(zip, m_target), "true");
        EXPECT_TRUE(testsupport::ReadFile(Target("a.bin")) == data);
        zip.Close(false);
    }
}

// Memory kept from package to package (as an update run keeps it) takes
// entries above the bound of a package's own, and a later entry smaller than
// the one before it gets its own bytes, not what the last one left.
// Written from where it was decoded, without a copy, in the caller's pieces:
// a report (and a look for Cancel) after each, and the last one short.
TEST_F(WholeInflateTest, AnEntryDecodedWholeIsWrittenInTheCallersPieces) {
    constexpr uint32_t piece = 1u << 20;
    const std::string data = ziptest::NoiseData(2 * piece + 12345, 7);
    kelvra::WholeEntryMemory memory;
    CZipPackage zip;
    zip.ShareWholeEntryMemory(&memory);
    Open(zip, ziptest::BuildZip({{.name = "a.bin", .data = data}}));
    std::vector<uint32_t> reports;
    auto record = [](uint32_t, uint32_t written, void* self) {
        static_cast<std::vector<uint32_t>*>(self)->push_back(written);
        return true;
    };
    ASSERT_TRUE(zip.ExtractEntry(0, m_target, true, nullptr, record, &reports, piece));
    EXPECT_EQ(reports, (std::vector<uint32_t>{piece, 2 * piece, 2 * piece + 12345}));
    EXPECT_TRUE(testsupport::ReadFile(Target("a.bin")) == data);
    zip.Close(false);
}

TEST_F(WholeInflateTest, MemoryKeptAcrossPackagesGivesEachEntryItsBytes) {
    kelvra::WholeEntryMemory kept;
    for (size_t size : {size_t{3000000}, size_t{2000000}, size_t{3000000}}) {
        SCOPED_TRACE(size);
        const std::string data = ziptest::NoiseData(size, static_cast<uint32_t>(size / 7));
        CZipPackage zip;
        zip.ShareWholeEntryMemory(&kept);
        Open(zip, ziptest::BuildZip({{.name = "a.bin", .data = data}}));
        ASSERT_EQ(Outcome(zip, m_target), "true");
        EXPECT_TRUE(testsupport::ReadFile(Target("a.bin")) == data);
        zip.Close(false);
    }
    EXPECT_NE(kept.output.Data(), nullptr);
}

TEST_F(WholeInflateTest, StreamsThatDoNotMatchTheirRecordGetZlibsAnswer) {
    const std::string data = ziptest::NoiseData(100000, 9);
    const std::string deflated = ziptest::RawDeflate(data);
    // Small enough to end inside the first piece zlib's stream is given.
    const std::string small = ziptest::NoiseData(5000, 10);
    const std::string padded = ziptest::RawDeflate(small) + std::string(20000, '\x11');
    const std::string cause = "cause ";
    struct Case {
        const char* what;
        TestEntry entry;
        std::string outcome;
    } cases[] = {
        {"bytes behind the end of the stream are never needed",
         {.name = "a.bin", .data = data, .storedData = deflated + std::string(300, '\x11')},
         "true"},
        {"the recorded size runs past the window, the stream ends well inside it",
         {.name = "a.bin",
          .data = small,
          .compressedSize = static_cast<uint32_t>(padded.size() + 50000),
          .storedData = padded},
         "true"},
        {"the stream gives more than recorded",
         {.name = "a.bin", .data = data, .uncompressedSize = 99999},
         cause + std::to_string(CZipException::kCauseBadCrc)},
        {"the stream gives less than recorded",
         {.name = "a.bin", .data = data, .uncompressedSize = 100001},
         "false"},
        {"the stream is cut short",
         {.name = "a.bin", .data = data, .storedData = deflated.substr(0, deflated.size() / 2)},
         cause + std::to_string(CZipException::kCauseBufferError)},
        {"a block of the reserved type",
         {.name = "a.bin",
          .data = data,
          .storedData = ziptest::RawDeflate(data.substr(0, 5000), false) + "\x07" + deflated},
         cause + std::to_string(CZipException::kCauseDataError)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(m_target);
        std::filesystem::create_directories(m_target);
        CZipPackage zip;
        Open(zip, ziptest::BuildZip({c.entry}));
        EXPECT_EQ(Outcome(zip, m_target), c.outcome);
        if (c.outcome == "true") {
            EXPECT_TRUE(testsupport::ReadFile(Target("a.bin")) == c.entry.data);
        }
        zip.Close(true);
    }
}

// data deflated in blocks of the given sizes: each a stream of its own bytes
// that the next continues (a full flush), the last one finished.
std::string InBlocks(const std::string& data, const std::vector<size_t>& sizes) {
    std::string stream;
    size_t at = 0;
    for (size_t k = 0; at < data.size(); ++k) {
        const size_t size = k < sizes.size() ? sizes[k] : sizes.back();
        stream += ziptest::RawDeflate(data.substr(at, size), at + size >= data.size());
        at += size;
    }
    return stream;
}

// One stream whose flushes keep what came before (a sync flush, as parallel
// gzip tools that prime each block with the last one's bytes): the blocks
// refer back across the marks.
std::string SyncFlushed(const std::string& data, size_t every) {
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&s, static_cast<uLong>(data.size())) + 4096, '\0');
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    for (size_t at = 0; at < data.size(); at += every) {
        const size_t n = std::min(every, data.size() - at);
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
        s.avail_in = static_cast<uInt>(n);
        deflate(&s, at + n >= data.size() ? Z_FINISH : Z_SYNC_FLUSH);
    }
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// A stream of independent blocks is inflated side by side; whatever the
// blocks, the file is the stream's, and damage is found as the stream finds it.
TEST_F(WholeInflateTest, AStreamInBlocksGivesTheStreamsBytes) {
    constexpr size_t kBlock = 1u << 20;
    // Text over noise, so that the blocks deflate to different lengths.
    std::string data = ziptest::NoiseData(3 * kBlock + 77777, 31);
    for (size_t i = 0; i < data.size(); i += 3) data[i] = "kelvra "[i % 7];
    std::string damaged = InBlocks(data, {kBlock});
    damaged[damaged.size() / 2] ^= 0x40;
    struct Case {
        const char* what;
        std::string stream;
    } cases[] = {
        {"blocks of 1 MB, as kelvra-pack writes them", InBlocks(data, {kBlock})},
        {"blocks of 300,000 bytes, the last one a byte", InBlocks(data, {300000})},
        {"blocks of unequal sizes", InBlocks(data, {kBlock, kBlock / 2, kBlock})},
        {"flushes that keep the bytes before them", SyncFlushed(data, kBlock)},
        {"one stream without flushes", ziptest::RawDeflate(data)},
        {"a damaged byte in a middle block", damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectTheStreamsAnswer(data, c.stream, c.stream == damaged);
    }
}

// An entry too large to decode whole that is made of blocks is read a window
// at a time, the blocks of each side by side; whatever the blocks, the file
// is the stream's, and damage is found as the stream finds it.
TEST_F(WholeInflateTest, ALargeStreamInBlocksGivesTheStreamsBytesWindowByWindow) {
    constexpr size_t kBlock = 1u << 20;
    const size_t size = kelvra::CWholeEntryInflater().MaxEntrySize() + 3 * kBlock / 2;
    std::string data = ziptest::NoiseData(size, 41);
    for (size_t i = 0; i < data.size(); i += 3) data[i] = "kelvra "[i % 7];
    const std::string blocks = InBlocks(data, {kBlock});
    std::string damaged = blocks;
    damaged[damaged.size() - kBlock / 2] ^= 0x40;
    // The same blocks up to the second window, then blocks of another size.
    std::vector<size_t> sizes(20, kBlock);
    sizes.push_back(kBlock / 3);
    struct Case {
        const char* what;
        std::string stream;
    } cases[] = {
        {"blocks of 1 MB, as kelvra-pack writes them", blocks},
        {"a damaged byte in the last window", damaged},
        {"blocks of another size from the second window on", InBlocks(data, sizes)},
        {"flushes that keep the bytes before them", SyncFlushed(data, kBlock)},
        {"one stream without flushes", ziptest::RawDeflate(data)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectTheStreamsAnswer(data, c.stream, c.stream == damaged);
    }
}

}  // namespace
