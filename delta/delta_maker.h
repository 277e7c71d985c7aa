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
    // zstd's level. With long-distance matching the bulk of a delta is long
    // matches that every level finds: on 100 MB of real files with 5 KB
    // changed, level 19 made a delta 18% smaller than level 3 (14.6 KB
    // against 17.8 KB) in 50 times the time (minutes per file).
    int level = 3;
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
