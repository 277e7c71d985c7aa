// Files for the delta tests: contents that compress like a game's files do
// (runs of words, tables, noise), versions of them with the edits a patch
// makes, and a delta made and applied through the library's own calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "delta/delta_apply.h"
#include "delta/delta_maker.h"

namespace deltatest {

using Bytes = std::vector<uint8_t>;

// size bytes, the same for the same seed.
Bytes GameLikeBytes(size_t size, uint32_t seed);
// count bytes of noise written over data at each offset (cut at the end).
Bytes Overwritten(Bytes data, const std::vector<size_t>& offsets, size_t count, uint32_t seed);
// count bytes of noise inserted at offset.
Bytes Inserted(const Bytes& data, size_t offset, size_t count, uint32_t seed);

// Fast settings for tests: level 1, frames of 64 KiB unless given.
delta::MakeOptions QuickOptions(uint32_t frameTarget = 64u << 10);

// Writes source and target under folder, makes the delta of one to the other.
Bytes MakeDeltaOf(const std::string& folder, const Bytes& source, const Bytes& target,
                  const delta::MakeOptions& options = QuickOptions());

struct Applied {
    delta::ApplyResult result;
    Bytes written;      // every byte the write callback was given
    size_t writes = 0;  // how often it was called
    std::vector<uint64_t> progress;
};

// Applies the delta (given in pieces of readPiece bytes at most) to the file
// at sourcePath, collecting what is written.
Applied ApplyTo(const Bytes& deltaBytes, const std::string& sourcePath,
                const delta::ApplyOptions& options = {}, size_t readPiece = 1000);

}  // namespace deltatest
