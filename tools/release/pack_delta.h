// A loose file's change between two builds as a .kvdelta, shipped instead of
// the file when it is the smaller of the two.
#pragma once

#include <cstdint>
#include <string>

#include "tools/release/pack_deflate.h"

namespace pack {

// Files below this size are shipped whole: their delta saves little, and
// each delta costs the updater a pass over the old file.
constexpr uint64_t kDefaultDeltaMinBytes = 1u << 20;

struct LooseDelta {
    bool made = false;          // written to the output: smaller than the file deflated
    uint64_t deltaBytes = 0;    // the delta's size (when made, or when it was made and lost)
    uint64_t deflatedOver = 0;  // the file deflated came to at least this many bytes
};

// Makes the delta that turns oldPath into newPath and writes it to outPath
// when it is smaller than newPath deflated (as the package's streamed entries
// are, zlib level 9); deflating stops as soon as it passes the delta, so a
// small change to a large file costs little more than the delta itself.
// False with *error only when a file cannot be read or written. With cores,
// the hashing, matching and deflating run on a core taken from it (the
// writing does not).
bool MakeLooseDelta(const std::string& oldPath, const std::string& newPath,
                    const std::string& outPath, LooseDelta* result, std::string* error,
                    CoreShare* cores = nullptr);

}  // namespace pack
