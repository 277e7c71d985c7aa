// The publisher's deflate workers: bodies come back in the package's order and
// inflate to their files, however small the memory budget and however the
// workers finish; a file that cannot be read fails only its own entry.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <thread>

#include "tests/support/scratch_folder.h"
#include "tools/release/pack_deflate.h"

namespace {

using testsupport::Bytes;

Bytes Inflate(const pack::DeflatedBody& body) {
    if (body.method == 0) return Bytes(body.bytes.begin(), body.bytes.end());
    Bytes out(body.size);
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = const_cast<unsigned char*>(body.bytes.data());
    z.avail_in = static_cast<uInt>(body.bytes.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.avail_out, 0u);
    inflateEnd(&z);
    return out;
}

// Text that deflates, noise that does not, and nothing at all, in sizes that
// make the large files finish after the small ones behind them; the last two
// are cut into blocks (text over three blocks, noise stored whole).
std::vector<Bytes> Files() {
    std::mt19937 rng(5);
    std::vector<Bytes> files;
    for (size_t size : {size_t{600000}, size_t{10}, size_t{0}, size_t{70000}, size_t{1},
                        size_t{300000}, size_t{400}, size_t{65536}, size_t{2},
                        size_t{pack::kSplitAbove + 12345}, size_t{pack::kSplitAbove + 1}}) {
        Bytes b(size);
        const bool noise = files.size() % 3 == 1;
        for (size_t i = 0; i < size; ++i)
            b[i] =
                noise ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>("abcab \n"[rng() % 7]);
        files.push_back(std::move(b));
    }
    return files;
}

// The files written into dir, f0, f1, ...; the one at index `missing` is not.
std::vector<std::string> WriteAll(const testsupport::ScratchFolder& dir,
                                  const std::vector<Bytes>& files, size_t missing = SIZE_MAX) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < files.size(); ++i) {
        paths.push_back(dir / ("f" + std::to_string(i)));
        if (i != missing) testsupport::WriteFile(paths.back(), files[i]);
    }
    return paths;
}

TEST(DeflatePool, BodiesInOrderWhateverTheBudgetAndThreads) {
    testsupport::ScratchFolder dir;
    const std::vector<Bytes> files = Files();
    const std::vector<std::string> paths = WriteAll(dir, files);
    struct Case {
        unsigned threads;
        uint64_t budget;
    };
    std::vector<Bytes> first;
    for (Case c : {Case{1, 512u << 20}, Case{3, 1}, Case{4, 100000}, Case{16, 512u << 20}}) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, budget " + std::to_string(c.budget));
        pack::DeflatePool pool(paths, c.threads, c.budget);
        std::vector<Bytes> packed;
        for (size_t i = 0; i < files.size(); ++i) {
            pack::DeflatedBody body = pool.Take(i);
            ASSERT_EQ(body.error, "");
            EXPECT_FALSE(body.streamed);
            EXPECT_EQ(body.size, files[i].size());
            EXPECT_EQ(body.crc32, crc32(0, files[i].data(), static_cast<uInt>(files[i].size())));
            // Stored exactly when deflate could not shrink the file.
            EXPECT_EQ(body.method == 0, body.bytes.size() == files[i].size()) << i;
            EXPECT_LE(body.bytes.size(), files[i].size());
            EXPECT_EQ(Inflate(body), files[i]) << i;
            packed.push_back(Bytes(body.bytes.begin(), body.bytes.end()));
        }
        if (first.empty()) first = packed;
        EXPECT_EQ(packed, first);
    }
}

// Packages made at once share the cores: each pool's bodies are the ones it
// makes alone, however the cores go round and however small the budgets.
TEST(DeflatePool, PoolsSharingCoresMakeWhatEachMakesAlone) {
    testsupport::ScratchFolder dir;
    const std::vector<Bytes> files = Files();
    const std::vector<std::string> paths = WriteAll(dir, files);
    std::vector<Bytes> alone;
    {
        pack::DeflatePool pool(paths, 1);
        for (size_t i = 0; i < files.size(); ++i) {
            const pack::DeflatedBody body = pool.Take(i);
            alone.push_back(Bytes(body.bytes.begin(), body.bytes.end()));
        }
    }
    {
        // Fewer cores than pools and than their workers.
        pack::CoreShare share(2);
        // Each pool takes the files from a different place in the list, so
        // the pools want their large files at different times.
        std::vector<std::vector<Bytes>> made(3);
        std::vector<std::thread> writers;
        for (size_t p = 0; p < made.size(); ++p) {
            writers.emplace_back([&, p] {
                std::vector<std::string> rotated(paths.begin() + static_cast<long>(p) * 3,
                                                 paths.end());
                rotated.insert(rotated.end(), paths.begin(),
                               paths.begin() + static_cast<long>(p) * 3);
                pack::DeflatePool pool(rotated, 1 + static_cast<unsigned>(p), 100000 * p + 1,
                                       &share);
                for (size_t i = 0; i < rotated.size(); ++i) {
                    const pack::DeflatedBody body = pool.Take(i);
                    EXPECT_EQ(body.error, "");
                    made[p].push_back(Bytes(body.bytes.begin(), body.bytes.end()));
                }
                std::rotate(made[p].begin(), made[p].end() - static_cast<long>(p) * 3,
                            made[p].end());
            });
        }
        for (auto& w : writers) w.join();
        for (size_t p = 0; p < made.size(); ++p) EXPECT_EQ(made[p], alone) << "pool " << p;
    }
}

TEST(DeflatePool, UnreadableFileFailsItsOwnEntry) {
    testsupport::ScratchFolder dir;
    const std::vector<Bytes> files = Files();
    const std::vector<std::string> paths = WriteAll(dir, files, 2);
    pack::DeflatePool pool(paths, 2, 1);
    EXPECT_EQ(pool.Take(0).error, "");
    EXPECT_EQ(pool.Take(1).error, "");
    const std::string error = pool.Take(2).error;
    EXPECT_NE(error.find(paths[2]), std::string::npos) << error;
    // The writer gives up here: the pool must end with workers still waiting
    // for room in the budget.
}

}  // namespace
