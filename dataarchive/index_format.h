// The index file of a game data archive (data.kvh, update.kvh): decoding a
// whole file image that was read into memory, and encoding one into a buffer
// that is written in one go. All integers are little-endian.
//
//   header      51 bytes: "KVH", u32 version, i32 file count, 40 reserved bytes
//   root folder u32 name length n (with the zero byte), n name bytes,
//               i32 file count f, f file records,
//               i32 subfolder count s, s folder records (depth first)
//   free list   u32 count c, c file records (free ranges of the data file)
//   lost space  u32 total of the free ranges dropped from the list; a file
//               that ends right before it reads as 0
//
//   file record u32 name length n, n name bytes, u64 offset, u32 length,
//               u32 file time
//
// An update index (update.kvh) is read up to its root folder only; it is
// written with an empty free list and no total after it.
//
// Decoding is bounds-checked throughout: a name length of 0 or above 256, a
// name of 256 bytes without its zero byte, a count that cannot fit in the
// bytes left, folders nested deeper than kMaxFolderDepth, or an end of the
// data anywhere but right before the total make the index malformed; the
// decoder then reports where and why and never reads past the data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dataarchive/archive_tree.h"

namespace kelvra {

inline constexpr size_t kIndexHeaderSize = 51;
inline constexpr size_t kReservedSize = 40;
// An archive path is at most 2047 bytes, so no folder that a path can reach
// lies deeper than 2048 levels; the limit also keeps the recursive decoder's
// stack small on hostile input.
inline constexpr int kMaxFolderDepth = 2048;

struct IndexHeader {
    std::array<char, 3> magic{{'K', 'V', 'H'}};
    uint32_t version = 0;
    int32_t fileCount = 0;  // kept by arithmetic, not a count of the tree
    std::array<uint8_t, kReservedSize> reserved{};

    // The magic compares case-sensitively over exactly its 3 bytes.
    bool HasMagic() const { return magic[0] == 'K' && magic[1] == 'V' && magic[2] == 'H'; }
};

struct IndexImage {
    IndexHeader header;
    ArchiveFolder root;
    FreeList freeList;  // in the order of the file (the patcher sorts as it reads)
    uint32_t lostSpace = 0;
    bool hasLostSpace = false;  // the file carried the total
    size_t trailingBytes = 0;   // bytes after the total, ignored
};

// Whole game index (data.kvh). The magic is decoded but not judged here: the
// merge refuses a wrong magic, the deletion list does not look at it. False
// and *error (when given) on a malformed index; *out is then unspecified.
bool DecodeIndex(std::span<const uint8_t> bytes, IndexImage* out, std::string* error = nullptr);

// Update index (update.kvh): header and root folder; nothing after the root
// folder is looked at. freeList stays empty and lostSpace 0.
bool DecodeUpdateIndex(std::span<const uint8_t> bytes, IndexImage* out,
                       std::string* error = nullptr);

// Encoders always write the magic "KVH", whatever header.magic holds. They
// fail (false and *error) only for a name that the format cannot hold: longer
// than kMaxNameLength or containing a zero byte. *out is replaced; the memory
// it held is written into when it has room.
bool EncodeIndex(const IndexHeader& header, const ArchiveFolder& root, const FreeList& freeList,
                 uint32_t lostSpace, std::vector<uint8_t>* out, std::string* error = nullptr);
bool EncodeIndex(const IndexImage& image, std::vector<uint8_t>* out, std::string* error = nullptr);
// Header, root folder and an empty free list, as the delivered update indexes.
bool EncodeUpdateIndex(const IndexHeader& header, const ArchiveFolder& root,
                       std::vector<uint8_t>* out, std::string* error = nullptr);

// True when name can be stored in an index (at most 255 bytes, no zero byte).
bool IsStorableName(std::string_view name);

}  // namespace kelvra
