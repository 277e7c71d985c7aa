// What the fuzz targets check a data archive against: the bodies that an
// update index names in update.kvf, by archive path, and a lookup of an
// archive path in a decoded index.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dataarchive/archive_tree.h"
#include "dataarchive/index_format.h"

namespace fuzz {

// ASCII-folded archive path, the key the archive itself matches by.
inline std::string FoldPath(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A name the oracle can follow without knowing the code page: non-empty,
// printable ASCII, no separator.
inline bool PlainName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F || c == '\\' || c == '/') return false;
    }
    return true;
}

// The update's files in the order the merge takes them (a folder's files,
// then its subfolders, depth first); a later file of the same path wins, as
// it is inserted after the earlier one. Only paths of plain names are kept.
inline void CollectUpdateFiles(const kelvra::ArchiveFolder& folder, const std::string& prefix,
                               bool plain, std::map<std::string, kelvra::ArchiveEntry>* out) {
    for (const auto& file : folder.files) {
        if (!plain || !PlainName(file->name)) continue;
        std::string path = prefix.empty() ? file->name : prefix + "\\" + file->name;
        (*out)[FoldPath(path)] = *file;
    }
    for (const auto& sub : folder.subfolders) {
        std::string path = prefix.empty() ? sub->name : prefix + "\\" + sub->name;
        CollectUpdateFiles(*sub, path, plain && PlainName(sub->name), out);
    }
}

// The data-file bytes all of a tree's bodies take, each with its zero byte.
inline uint64_t BodyBytes(const kelvra::ArchiveFolder& folder) {
    uint64_t total = 0;
    for (const auto& file : folder.files) total += uint64_t{file->length} + 1;
    for (const auto& sub : folder.subfolders) total += BodyBytes(*sub);
    return total;
}

// Where a record's range ends in the data file (its zero byte included),
// saturated at UINT64_MAX.
inline uint64_t RangeEnd(const kelvra::ArchiveEntry& e) {
    const uint64_t span = uint64_t{e.length} + 1;
    return e.offset > UINT64_MAX - span ? UINT64_MAX : e.offset + span;
}

inline void CollectRanges(const kelvra::ArchiveFolder& folder,
                          std::vector<std::pair<uint64_t, uint64_t>>* ranges) {
    for (const auto& file : folder.files) ranges->emplace_back(file->offset, RangeEnd(*file));
    for (const auto& sub : folder.subfolders) CollectRanges(*sub, ranges);
}

// True when every entry and every free range of the index lies inside a data
// file of dataSize bytes and no two of them overlap.
inline bool RangesSound(const kelvra::IndexImage& index, uint64_t dataSize) {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    CollectRanges(index.root, &ranges);
    for (const auto& range : index.freeList) ranges.emplace_back(range->offset, RangeEnd(*range));
    std::sort(ranges.begin(), ranges.end());
    uint64_t end = 0;
    for (const auto& [from, to] : ranges) {
        if (from < end || to > dataSize) return false;
        end = to;
    }
    return true;
}

// The entry a game index holds at path: folders by their first match (as the
// merge's insertion walks them), the file by its last match (a merged entry
// goes to the end of its folder). Null when there is none.
inline const kelvra::ArchiveEntry* FindMergedEntry(const kelvra::ArchiveFolder& root,
                                                   std::string_view path) {
    const kelvra::ArchiveFolder* folder = &root;
    for (;;) {
        size_t sep = path.find('\\');
        if (sep == std::string_view::npos) break;
        folder = kelvra::FindSubfolder(*folder, path.substr(0, sep));
        if (folder == nullptr) return nullptr;
        path.remove_prefix(sep + 1);
    }
    const kelvra::ArchiveEntry* found = nullptr;
    for (const auto& file : folder->files) {
        if (kelvra::NamesEqual(file->name, path)) found = file.get();
    }
    return found;
}

}  // namespace fuzz
