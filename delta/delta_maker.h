// The publisher's side: the .kvdelta that turns one version of a file into
// the next.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "delta/delta_format.h"
#include "platform/mapped_file.h"

namespace delta {

struct MakeOptions {
    // zstd's level: the publisher makes a delta once and every player
    // downloads it, so the default spends time for size.
    int level = 19;
    // Target bytes per frame; the updater holds one frame in memory.
    uint32_t frameTarget = 32u << 20;
    // How far around a frame's place the source is searched: a change that
    // moves the rest of the file by more than this loses the matches.
    uint64_t reach = 64u << 20;
    // Stops with kTooLarge as soon as the delta grows past this, for a
    // caller that ships the whole file when the delta would not be smaller.
    uint64_t giveUpAbove = std::numeric_limits<uint64_t>::max();
};

enum class MakeStatus { kMade, kTooLarge, kReadFailed, kFailed };

struct MakeResult {
    MakeStatus status = MakeStatus::kFailed;
    std::string message;
};

// Appends the whole .kvdelta (header and frames) to *out.
MakeResult MakeDelta(const platform::MappedFile& source, const platform::MappedFile& target,
                     const MakeOptions& options, std::vector<uint8_t>* out);

}  // namespace delta
