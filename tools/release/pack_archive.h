// Writes a data archive pair (index + data file) from files of a game folder:
// the update archives that `pack` and `diff` deliver, and a game's first
// data.kvh/data.kvf. Bodies go back to back from offset 0, each followed by
// one zero byte; the index tree mirrors the folders, names in sorted order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/pack_fs.h"

namespace pack {

struct ArchiveOutput {
    std::string indexPath;  // .../update.kvh or .../data.kvh
    std::string dataPath;   // .../update.kvf or .../data.kvf
    uint32_t version = 0;
    // A game index ends with a free list and the lost-space total (both empty);
    // an update index ends after its root folder with an empty free list.
    bool gameIndex = false;
};

struct ArchiveWritten {
    size_t files = 0;
    uint64_t bodyBytes = 0;  // sum of the lengths
    uint64_t dataSize = 0;   // the data file: bodies and their zero bytes
    uint64_t indexSize = 0;
};

// files must be in GameTree order; folders lists folders to create even when
// no file lands in them (may be empty). Both files appear whole or not at all.
bool WriteArchive(const std::vector<const TreeFile*>& files,
                  const std::vector<std::vector<std::string>>& folders, const ArchiveOutput& out,
                  ArchiveWritten* written, std::string* error);

// Creates the output folder (and its parents) when missing.
bool EnsureFolder(const std::string& path, std::string* error);

}  // namespace pack
