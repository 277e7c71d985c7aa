// SHA-256 against the test vectors of FIPS 180-4's examples, fed whole and in
// pieces that cross the 64-byte blocks at every place.
#include "delta/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delta/sha256_blocks.h"

namespace {

struct Vector {
    std::string message;
    const char* digest;
};

// Exactly 15625 blocks of 64 bytes, so the padding needs a block of its own.
std::string MillionA() {
    return std::string(1000000, 'a');
}

TEST(Sha256Test, KnownDigests) {
    // The 56-byte message is an edge of the padding: with the 0x80 byte and the 8-byte length it
    // comes to 65 bytes, one too many for a single block.
    const Vector vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
         "m"
         "nopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {MillionA(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Vector& v : vectors) {
        EXPECT_EQ(delta::ToHex(delta::Sha256Of(v.message.data(), v.message.size())), v.digest)
            << v.message.size() << " bytes";
    }
}

// One hash object serves all rounds without a reset, so this also checks that Finish leaves it
// ready for a new message.
TEST(Sha256Test, PiecesGiveTheDigestOfTheWhole) {
    std::string message;
    for (int i = 0; i < 200; ++i) message.push_back(static_cast<char>(i * 7 + 3));
    const delta::Sha256Digest whole = delta::Sha256Of(message.data(), message.size());
    delta::Sha256 hash;
    // Both ends are included, so an empty Update comes once before and once after the whole
    // message.
    for (size_t split = 0; split <= message.size(); ++split) {
        hash.Update(message.data(), split);
        hash.Update(message.data() + split, message.size() - split);
        ASSERT_EQ(hash.Finish(), whole) << "split at " << split;
    }
    for (size_t step : {1u, 3u, 63u, 64u, 65u}) {
        for (size_t at = 0; at < message.size(); at += step) {
            // The last piece is shorter: 200 bytes in steps of 65 go in as 65, 65, 65 and 5.
            hash.Update(message.data() + at, std::min(step, message.size() - at));
        }
        EXPECT_EQ(hash.Finish(), whole) << "pieces of " << step;
    }
}

// Both forms of the compression function, block runs of every length up to
// a few, from the same state: the vectors above test only the one this
// processor picks.
TEST(Sha256Test, ExtensionsMatchThePortableForm) {
    // Without the check, Extensions would run instructions this processor lacks.
    if (!delta::sha256_blocks::HasExtensions()) GTEST_SKIP() << "no SHA extensions here";
    std::vector<uint8_t> blocks(64 * 9);
    // i * 131 alone repeats every 256 bytes, which is four blocks. The i / 7 keeps later blocks
    // different, so a form that reads the wrong block is noticed.
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<uint8_t>(i * 131 + i / 7);
    for (size_t count = 1; count <= 9; ++count) {
        // Any state will do as long as both forms start from the same one; it is copied before
        // either changes its own in place.
        delta::sha256_blocks::State portable = {1, 2, 3, 4, 0xdeadbeef, 6, 7, 0x80000000};
        delta::sha256_blocks::State extensions = portable;
        delta::sha256_blocks::Portable(&portable, blocks.data(), count);
        delta::sha256_blocks::Extensions(&extensions, blocks.data(), count);
        EXPECT_EQ(portable, extensions) << count << " blocks";
    }
}

}  // namespace
