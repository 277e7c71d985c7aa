// Deltas on hostile input, in two shapes by the number of parts:
//   delta #KVFILE# old file          a .kvdelta as it comes, applied to the old file
//   damage #KVFILE# old #KVFILE# new a real delta from old to new, with damage's
//                                    bytes (position, xor) pairs applied to it
// Never a crash, never more than a frame in memory; nothing written before
// the old file is known to be the source; and a result that counts is the
// file the header names (the real delta's: the new file itself). An undamaged
// real delta always applies.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "delta/delta_apply.h"
#include "delta/delta_maker.h"
#include "fuzz/fuzz_support.h"
#include "platform/mapped_file.h"

namespace {

struct Outcome {
    delta::ApplyResult result;
    std::vector<uint8_t> written;
    size_t writes = 0;
};

Outcome Apply(const std::vector<uint8_t>& deltaBytes, const std::string& oldPath) {
    Outcome o;
    platform::MappedFile old;
    FUZZ_CHECK(old.Open(oldPath));
    size_t at = 0;
    o.result = delta::ApplyDelta(
        [&](void* buffer, size_t count) -> int64_t {
            // Odd pieces, so that records and frames straddle reads.
            const size_t n = std::min({count, deltaBytes.size() - at, size_t{777}});
            std::copy_n(deltaBytes.data() + at, n, static_cast<uint8_t*>(buffer));
            at += n;
            return static_cast<int64_t>(n);
        },
        old,
        [&](const void* data, size_t size) {
            const auto* p = static_cast<const uint8_t*>(data);
            o.written.insert(o.written.end(), p, p + size);
            ++o.writes;
            return true;
        });
    return o;
}

std::vector<uint8_t> Bytes(std::string_view s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

void CheckCommon(const Outcome& o) {
    using S = delta::ApplyStatus;
    if (o.result.status == S::kWrongSource || o.result.status == S::kAlreadyTarget) {
        FUZZ_CHECK(o.writes == 0);
    }
    if (o.result.status == S::kApplied) {
        FUZZ_CHECK(o.written.size() == o.result.header.target.size);
        FUZZ_CHECK(delta::Sha256Of(o.written.data(), o.written.size()) ==
                   o.result.header.target.sha256);
    } else {
        FUZZ_CHECK(!o.result.message.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::Scratch scratch;
    std::vector<std::string_view> parts = fuzz::SplitParts(data, size);
    scratch.Reset();

    if (parts.size() < 3) {
        scratch.Write("old", parts.size() > 1 ? parts[1] : std::string_view());
        const std::vector<uint8_t> deltaBytes = Bytes(parts[0]);
        const Outcome o = Apply(deltaBytes, scratch.Path("old"));
        CheckCommon(o);
        delta::DeltaHeader header;
        std::string error;
        if (!delta::DecodeHeader(deltaBytes.data(), deltaBytes.size(), &header, &error)) {
            FUZZ_CHECK(o.result.status == delta::ApplyStatus::kDamaged);
            FUZZ_CHECK(o.writes == 0);
        }
        return 0;
    }

    scratch.Write("old", parts[1]);
    scratch.Write("new", parts[2]);
    std::vector<uint8_t> deltaBytes;
    {
        platform::MappedFile from;
        platform::MappedFile to;
        FUZZ_CHECK(from.Open(scratch.Path("old")) && to.Open(scratch.Path("new")));
        delta::MakeOptions options;
        options.level = 1;
        options.frameTarget = 4096;  // several frames from small inputs
        options.reach = 2048;
        FUZZ_CHECK(delta::MakeDelta(from, to, options, &deltaBytes).status ==
                   delta::MakeStatus::kMade);
    }
    const std::string_view damage = parts[0];
    for (size_t i = 0; i + 2 < damage.size(); i += 3) {
        const size_t at =
            (static_cast<uint8_t>(damage[i]) | static_cast<uint8_t>(damage[i + 1]) << 8) %
            deltaBytes.size();
        deltaBytes[at] ^= static_cast<uint8_t>(damage[i + 2]);
    }
    const Outcome o = Apply(deltaBytes, scratch.Path("old"));
    CheckCommon(o);
    const bool same = parts[1] == parts[2];
    if (o.result.status == delta::ApplyStatus::kApplied) {
        FUZZ_CHECK(o.written == Bytes(parts[2]));
    }
    if (damage.size() < 3) {
        FUZZ_CHECK(o.result.status ==
                   (same ? delta::ApplyStatus::kAlreadyTarget : delta::ApplyStatus::kApplied));
    }
    return 0;
}
