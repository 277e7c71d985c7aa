// SHA-256 against the test vectors of FIPS 180-4's examples, fed whole and in
// pieces that cross the 64-byte blocks at every place.
#include "delta/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Vector {
    std::string message;
    const char* digest;
};

std::string MillionA() {
    return std::string(1000000, 'a');
}

TEST(Sha256Test, KnownDigests) {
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

TEST(Sha256Test, PiecesGiveTheDigestOfTheWhole) {
    std::string message;
    for (int i = 0; i < 200; ++i) message.push_back(static_cast<char>(i * 7 + 3));
    const delta::Sha256Digest whole = delta::Sha256Of(message.data(), message.size());
    delta::Sha256 hash;
    for (size_t split = 0; split <= message.size(); ++split) {
        hash.Update(message.data(), split);
        hash.Update(message.data() + split, message.size() - split);
        ASSERT_EQ(hash.Finish(), whole) << "split at " << split;
    }
    for (size_t step : {1u, 3u, 63u, 64u, 65u}) {
        for (size_t at = 0; at < message.size(); at += step) {
            hash.Update(message.data() + at, std::min(step, message.size() - at));
        }
        EXPECT_EQ(hash.Finish(), whole) << "pieces of " << step;
    }
}

}  // namespace
