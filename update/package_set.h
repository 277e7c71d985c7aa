// The packages the updater carries behind its own program image: nine ZIP
// archives back to back, one per version step (package i takes the game from
// version i + 1 to i + 2).
//
// Their positions are not compiled in: the image holds a package table (a
// 16-byte magic, then the offset of the first package and the nine lengths,
// all 64-bit little-endian) that `kelvra-pack build` fills in after the image
// is linked, when it appends the packages. A stub nobody has built into an
// updater has a first offset of 0: it carries no packages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvra {

inline constexpr int kPackageCount = 9;

// The magic that marks the table in the image. Only the table's own
// definition and the packer spell it out, so it occurs once in an updater.
#define KELVRA_PACKAGE_TABLE_MAGIC \
    0x4B, 0x56, 0x52, 0x50, 0x4B, 0x47, 0x54, 0x42, 0x9E, 0x3D, 0x71, 0xC4, 0x08, 0xB2, 0x5F, 0xE6
inline constexpr size_t kPackageTableMagicSize = 16;
// The fields behind the magic: the first offset and the nine lengths.
inline constexpr size_t kPackageTableFieldsSize = 8 * (1 + kPackageCount);
inline constexpr size_t kPackageTableSize = kPackageTableMagicSize + kPackageTableFieldsSize;

struct PackageSet {
    uint64_t firstOffset = 0;  // 0: the table was never written (no packages)
    uint64_t PackageSizeTable[kPackageCount] = {};

    bool HasPackages() const { return firstOffset != 0; }
    // firstOffset plus the lengths of the packages before index; firstOffset
    // for index <= 0. 64-bit throughout.
    uint64_t GetPackageOffset(int index) const;
    // Where the last package ends: the least size of a whole updater file.
    // False when the table's values overflow 64 bits (a damaged table).
    bool EndOffset(uint64_t* end) const;
};

// The table of the running program, read through volatile so that the
// placeholder values the image was linked with are never folded into code.
PackageSet EmbeddedPackageSet();

// The fields after the magic, as `kelvra-pack build` writes them.
std::vector<uint8_t> EncodePackageFields(const PackageSet& set);
bool DecodePackageFields(const uint8_t* data, size_t size, PackageSet* set);

}  // namespace kelvra
