#include "dataarchive/free_space.h"

namespace kelvra {

void InsertByLength(FreeList& list, std::unique_ptr<ArchiveEntry> record) {
    auto it = list.begin();
    while (it != list.end() && (*it)->length < record->length) ++it;
    list.insert(it, std::move(record));
}

bool AllocateFrom(FreeList& list, uint32_t n, uint64_t* offset) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        const ArchiveEntry& range = **it;
        if (range.length < n) continue;
        *offset = range.offset;
        uint32_t spare = range.length - n;
        std::unique_ptr<ArchiveEntry> rest;
        if (spare >= 2) {
            // The body and its zero byte take n + 1 of the range's length + 1 bytes.
            rest = std::make_unique<ArchiveEntry>();
            rest->name = kRestSpaceName;
            rest->offset = range.offset + n + 1;
            rest->length = spare - 1;
            rest->fileTime = 0;  // a remainder has no file of its own
        }
        list.erase(it);
        if (rest) list.push_back(std::move(rest));
        return true;
    }
    return false;
}

size_t TrimFreeList(FreeList& list, uint32_t* lostSpace) {
    if (list.size() <= kFreeListLimit) return 0;
    size_t drop = list.size() - kFreeListKeep;
    for (size_t i = 0; i < drop; ++i) *lostSpace += list[i]->length;  // wraps modulo 2^32
    list.erase(list.begin(), list.begin() + static_cast<ptrdiff_t>(drop));
    return drop;
}

}  // namespace kelvra
