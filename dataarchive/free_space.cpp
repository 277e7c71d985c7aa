#include "dataarchive/free_space.h"

#include <algorithm>

#include "dataarchive/byte_ranges.h"

namespace kelvra {
namespace {

// A body of n bytes placed at range's offset: the record split off what it did
// not fill, or null when nothing (or only the one lost byte) is left.
std::unique_ptr<ArchiveEntry> SplitOffRest(const ArchiveEntry& range, uint32_t n) {
    uint32_t spare = range.length - n;
    if (spare < 2) return nullptr;
    // The body and its zero byte take n + 1 of the range's length + 1 bytes.
    auto rest = std::make_unique<ArchiveEntry>();
    rest->name = kRestSpaceName;
    rest->offset = range.offset + n + 1;
    rest->length = spare - 1;
    rest->fileTime = 0;  // a remainder has no file of its own
    return rest;
}

}  // namespace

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
        std::unique_ptr<ArchiveEntry> rest = SplitOffRest(range, n);
        list.erase(it);
        if (rest) list.push_back(std::move(rest));
        return true;
    }
    return false;
}

size_t KeepSafeFreeRanges(const ArchiveFolder& root,
                          std::vector<std::unique_ptr<ArchiveEntry>>* replaced, FreeList* read,
                          FreeList* freed, uint64_t dataSize) {
    size_t dropped = 0;
    // Only the ranges below are asked about, so only the live entries that
    // meet one of them matter.
    CoveredBytes asked;
    for (const auto& entry : *replaced) asked.Add(RangeOf(*entry));
    for (const auto& record : *read) asked.Add(RangeOf(*record));
    asked.Seal();
    CoveredBytes live;  // the entries that stay
    live.AddTreeMeeting(root, asked);
    live.Seal();
    CoveredBytes taken;  // still the index on disk's until the new one is in place
    for (const auto& entry : *replaced) taken.Add(RangeOf(*entry));
    taken.Seal();

    ClaimedBytes kept;
    for (auto& entry : *replaced) {
        if (entry->length == 0) continue;  // its one byte becomes lost space
        const ByteRange range = RangeOf(*entry);
        if (!InsideData(*entry, dataSize) || live.Meets(range) || kept.Meets(range)) {
            ++dropped;
            continue;
        }
        kept.Claim(range);
        freed->push_back(std::move(entry));
    }
    replaced->clear();

    // The kept replaced ranges lie inside the replaced entries, which the
    // ranges read must not meet anyway: one claim set serves both.
    size_t out = 0;
    for (auto& record : *read) {
        const ByteRange range = RangeOf(*record);
        if (!InsideData(*record, dataSize) || live.Meets(range) || taken.Meets(range) ||
            kept.Meets(range)) {
            ++dropped;
            continue;
        }
        kept.Claim(range);
        (*read)[out++] = std::move(record);
    }
    read->resize(out);
    return dropped;
}

size_t TrimFreeList(FreeList& list, uint32_t* lostSpace) {
    if (list.size() <= kFreeListLimit) return 0;
    size_t drop = list.size() - kFreeListKeep;
    for (size_t i = 0; i < drop; ++i) *lostSpace += list[i]->length;  // wraps modulo 2^32
    list.erase(list.begin(), list.begin() + static_cast<ptrdiff_t>(drop));
    return drop;
}

FreeSpaceAllocator::FreeSpaceAllocator(FreeList& list) : m_list(list) {
    m_slots = std::move(list);
    list.clear();
    Rebuild(m_slots.size() + 64);
}

FreeSpaceAllocator::~FreeSpaceAllocator() {
    m_list.clear();
    m_list.reserve(m_slots.size());
    for (auto& record : m_slots) {
        if (record) m_list.push_back(std::move(record));
    }
}

bool FreeSpaceAllocator::Allocate(uint32_t n, uint64_t* offset) {
    // Key of a slot: its length + 1, 0 when taken, so that "key >= n + 1" is
    // "a record whose length is at least n" and never a taken slot.
    const uint64_t want = uint64_t{n} + 1;
    if (m_max[1] < want) return false;
    size_t node = 1;
    while (node < m_leaves) node = m_max[2 * node] >= want ? 2 * node : 2 * node + 1;
    const size_t slot = node - m_leaves;
    *offset = m_slots[slot]->offset;
    std::unique_ptr<ArchiveEntry> rest = SplitOffRest(*m_slots[slot], n);
    m_slots[slot].reset();
    SetKey(slot, 0);
    if (rest) {
        if (m_slots.size() == m_leaves) Rebuild(2 * m_leaves);
        const uint64_t key = uint64_t{rest->length} + 1;
        m_slots.push_back(std::move(rest));
        SetKey(m_slots.size() - 1, key);
    }
    return true;
}

void FreeSpaceAllocator::Rebuild(size_t capacity) {
    m_leaves = 1;
    while (m_leaves < capacity) m_leaves *= 2;
    m_max.assign(2 * m_leaves, 0);
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i]) m_max[m_leaves + i] = uint64_t{m_slots[i]->length} + 1;
    }
    for (size_t node = m_leaves - 1; node >= 1; --node) {
        m_max[node] = std::max(m_max[2 * node], m_max[2 * node + 1]);
    }
}

void FreeSpaceAllocator::SetKey(size_t slot, uint64_t key) {
    size_t node = m_leaves + slot;
    m_max[node] = key;
    for (node /= 2; node >= 1; node /= 2) {
        m_max[node] = std::max(m_max[2 * node], m_max[2 * node + 1]);
    }
}

}  // namespace kelvra
