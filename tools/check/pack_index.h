// Reading a data archive's index for the checking commands (list, verify,
// extract): the whole file through the archive's own decoder, and a walk over
// every entry with its archive path.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dataarchive/index_format.h"

namespace pack {

struct LoadedIndex {
    kelvra::IndexImage image;
    uint64_t fileSize = 0;
};

// Decodes the index at path as a game index (an update index as the tools write
// it, ending in an empty free list, reads the same way). False with a message
// naming the path and what is malformed.
bool LoadIndex(const std::string& path, LoadedIndex* index, std::string* error);

// One file entry with the names of the folders above it (the root's excluded).
struct EntryVisit {
    const kelvra::ArchiveEntry* entry;
    std::vector<const std::string*> folders;
    std::string ArchivePath() const;  // folders and name joined by '\'
};

// Every file entry, depth first in index order (a folder's files before its
// subfolders). Stops early when visit returns false; returns false then.
bool ForEachEntry(const kelvra::ArchiveFolder& root,
                  const std::function<bool(const EntryVisit&)>& visit);

// "YYYY-MM-DD HH:MM:SS UTC" of seconds since 1970.
std::string UtcDate(uint32_t seconds);

}  // namespace pack
