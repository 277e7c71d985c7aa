// The side-by-side inflate of a deflate stream made of blocks, against zlib
// on the same stream. The input is a recipe: a block size, how the blocks end
// (a full flush, which makes them independent; a sync flush, which does not;
// or one stream without flushes), a compression level (0: stored blocks, whose
// bytes may hold a flush mark of their own), the plain bytes (the input's
// tail, repeated to past the size the reader looks at blocks from) and a few
// bytes of the deflated stream to change. Whatever the stream, the inflater
// may refuse it, but when it takes it, it must give exactly zlib's bytes for
// it, and leave the stream's bytes as they were.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "zip/block_inflater.h"

namespace {

// The raw deflate stream of plain, flushed with flush every block bytes.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& plain, size_t block, int flush,
                             int level) {
    z_stream z{};
    FUZZ_CHECK(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK);
    std::vector<uint8_t> out(deflateBound(&z, plain.size()) + plain.size() / block * 8 + 64);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    for (size_t at = 0; at < plain.size(); at += block) {
        const size_t n = std::min(block, plain.size() - at);
        z.next_in = const_cast<uint8_t*>(plain.data() + at);
        z.avail_in = static_cast<uInt>(n);
        const bool last = at + n == plain.size();
        FUZZ_CHECK(deflate(&z, last ? Z_FINISH : flush) != Z_STREAM_ERROR);
    }
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// zlib's answer: the bytes it gives, up to most, and whether the stream ended
// cleanly at its last byte.
bool Inflate(const std::vector<uint8_t>& in, size_t most, std::vector<uint8_t>* out) {
    z_stream z{};
    FUZZ_CHECK(inflateInit2(&z, -15) == Z_OK);
    out->assign(most + 1, 0);
    z.next_in = const_cast<uint8_t*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(out->size());
    const int result = inflate(&z, Z_FINISH);
    out->resize(out->size() - z.avail_out);
    const bool ended = result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return ended;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    const size_t block = (size_t{data[0]} + 1) * 4096;  // 4 KB to 1 MB
    const int flush = data[1] % 4 == 0   ? Z_SYNC_FLUSH
                      : data[1] % 4 == 1 ? Z_NO_FLUSH
                                         : Z_FULL_FLUSH;
    const int level = data[2] % 10;
    const size_t changes = data[3] % 4;
    if (size < 4 + changes * 4 + 1) return 0;
    const uint8_t* tail = data + 4 + changes * 4;
    const size_t tailSize = size - 4 - changes * 4;

    // Past the size the reader looks at blocks from, by up to two blocks.
    const size_t plainSize = kelvra::CBlockInflater::kWorthIt + (data[1] / 4) * block / 32;
    std::vector<uint8_t> plain(plainSize);
    for (size_t i = 0; i < plainSize; ++i)
        plain[i] = static_cast<uint8_t>(tail[i % tailSize] + (i / tailSize) * (data[2] / 10));
    std::vector<uint8_t> stream = Deflate(plain, block, flush, level);
    for (size_t c = 0; c < changes; ++c) {
        const uint8_t* change = data + 4 + c * 4;
        const size_t at =
            (size_t{change[0]} << 16 | size_t{change[1]} << 8 | change[2]) % stream.size();
        stream[at] ^= change[3];
    }

    std::vector<uint8_t> in = stream;
    std::vector<uint8_t> out(plainSize);
    kelvra::CBlockInflater inflater;
    const bool taken = inflater.Decode(in.data(), static_cast<uint32_t>(in.size()), out.data(),
                                       static_cast<uint32_t>(out.size()));
    FUZZ_CHECK(in == stream);
    if (!taken) return 0;
    std::vector<uint8_t> expected;
    FUZZ_CHECK(Inflate(stream, plainSize, &expected));
    FUZZ_CHECK(expected.size() == plainSize);
    FUZZ_CHECK(std::memcmp(expected.data(), out.data(), plainSize) == 0);
    if (changes == 0) FUZZ_CHECK(out == plain);
    return 0;
}
