// The package table inside the updater's image. It is linked with a first
// offset of 0 ("no packages"); `kelvra-pack build` finds the magic in the
// finished image and writes the real values behind it. The bytes are read
// through volatile so that the compiler cannot take the placeholders as the
// values.
#include "update/package_set.h"

namespace kelvra {
namespace {

// The magic, then the first offset and the nine lengths (64-bit little-endian).
[[gnu::used]] const volatile unsigned char kPackageTable[kPackageTableSize] = {
    KELVRA_PACKAGE_TABLE_MAGIC};

}  // namespace

PackageSet EmbeddedPackageSet() {
    uint8_t fields[kPackageTableFieldsSize];
    for (size_t i = 0; i < kPackageTableFieldsSize; ++i)
        fields[i] = kPackageTable[kPackageTableMagicSize + i];
    PackageSet set;
    if (!DecodePackageFields(fields, sizeof fields, &set)) return PackageSet();
    return set;
}

}  // namespace kelvra
