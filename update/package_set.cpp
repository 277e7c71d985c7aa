#include "update/package_set.h"

#include "base/bytes.h"

namespace kelvra {

uint64_t PackageSet::GetPackageOffset(int index) const {
    uint64_t offset = firstOffset;
    for (int i = 0; i < index && i < kPackageCount; ++i) offset += PackageSizeTable[i];
    return offset;
}

bool PackageSet::EndOffset(uint64_t* end) const {
    uint64_t sum = firstOffset;
    for (uint64_t length : PackageSizeTable) {
        if (length > UINT64_MAX - sum) return false;
        sum += length;
    }
    *end = sum;
    return true;
}

std::vector<uint8_t> EncodePackageFields(const PackageSet& set) {
    base::ByteWriter w;
    w.U64(set.firstOffset);
    for (uint64_t length : set.PackageSizeTable) w.U64(length);
    return w.data();
}

bool DecodePackageFields(const uint8_t* data, size_t size, PackageSet* set) {
    base::ByteReader r(data, size);
    PackageSet decoded;
    decoded.firstOffset = r.U64();
    for (uint64_t& length : decoded.PackageSizeTable) length = r.U64();
    if (!r.ok()) return false;
    *set = decoded;
    return true;
}

}  // namespace kelvra
