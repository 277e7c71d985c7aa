// The index codec on hostile bytes: decoding never reads past the data or
// crashes, and whatever decodes re-encodes to bytes that decode to the same
// encoding again (the patcher writes back what it read).
#include <cstdint>
#include <vector>

#include "dataarchive/index_format.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);

    kelvra::IndexImage image;
    if (kelvra::DecodeIndex(bytes, &image)) {
        std::vector<uint8_t> first;
        FUZZ_CHECK(kelvra::EncodeIndex(image, &first));
        kelvra::IndexImage again;
        FUZZ_CHECK(kelvra::DecodeIndex(first, &again));
        std::vector<uint8_t> second;
        FUZZ_CHECK(kelvra::EncodeIndex(again, &second));
        FUZZ_CHECK(first == second);
        FUZZ_CHECK(kelvra::CountFiles(again.root) == kelvra::CountFiles(image.root));
        FUZZ_CHECK(again.freeList.size() == image.freeList.size());
    }

    kelvra::IndexImage update;
    if (kelvra::DecodeUpdateIndex(bytes, &update)) {
        std::vector<uint8_t> encoded;
        FUZZ_CHECK(kelvra::EncodeUpdateIndex(update.header, update.root, &encoded));
        kelvra::IndexImage again;
        FUZZ_CHECK(kelvra::DecodeUpdateIndex(encoded, &again));
        FUZZ_CHECK(kelvra::CountFiles(again.root) == kelvra::CountFiles(update.root));
    }
    return 0;
}
