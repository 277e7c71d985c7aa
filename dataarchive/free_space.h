// The free-space list of a data file: which ranges a new body may take, how a
// range is split when it is larger than the body, and how a long list is cut
// back. Every record of length L stands for the L + 1 bytes at its offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "dataarchive/archive_tree.h"

namespace kelvra {

// Free lists longer than this are cut back to kFreeListKeep records.
inline constexpr size_t kFreeListLimit = 700;
inline constexpr size_t kFreeListKeep = 500;

// The name of the record split off a range that a body did not fill.
inline constexpr const char* kRestSpaceName = "rest space";

// The insertion that reading the list from an index does: before the first
// record whose length is at least the new one's, else at the end. A list read
// this way is in ascending order of length, equal lengths in the reverse of
// their order in the file.
void InsertByLength(FreeList& list, std::unique_ptr<ArchiveEntry> record);

// Takes the first record of length B >= n (list order) for a body of n bytes
// and gives its offset. B - n >= 2 leaves a "rest space" record of length
// B - n - 1 at offset + n + 1 at the end of the list; with B - n == 1 the spare
// byte is lost. False when no record is large enough.
bool AllocateFrom(FreeList& list, uint32_t n, uint64_t* offset);

// AllocateFrom for many bodies in a row: the same choice of record, the same
// remainders at the end of the list, in O(log n) per body instead of a scan of
// a list that holds tens of thousands of ranges. It takes the list over while
// it lives and hands it back, in list order, when it goes.
class FreeSpaceAllocator {
  public:
    explicit FreeSpaceAllocator(FreeList& list);
    ~FreeSpaceAllocator();
    FreeSpaceAllocator(const FreeSpaceAllocator&) = delete;
    FreeSpaceAllocator& operator=(const FreeSpaceAllocator&) = delete;

    bool Allocate(uint32_t n, uint64_t* offset);

  private:
    void Rebuild(size_t capacity);
    void SetKey(size_t slot, uint64_t key);

    FreeList& m_list;
    FreeList m_slots;             // list order; a taken record leaves a null slot
    size_t m_leaves = 1;          // a power of two, at least m_slots.size()
    std::vector<uint64_t> m_max;  // max tree over the slots' length + 1 (0: taken)
};

// Keeps, of a merge's free ranges, only those a body may take without
// touching a byte the index on disk refers to, however damaged that index:
//   - of the ranges freed by the entries the merge replaced (in the order
//     freed, taken out of *replaced into *freed): those inside a data file of
//     dataSize bytes that meet no entry still in root (a shared body frees
//     nothing) and no range kept before them; length 0 frees nothing;
//   - of the ranges read from the index (*read, kept in list order): those
//     inside the data file that meet no entry of root, no replaced entry and
//     no range kept before them.
// A clean index (no two records meeting, all inside the data file) keeps
// every range. Returns the number of ranges dropped.
size_t KeepSafeFreeRanges(const ArchiveFolder& root,
                          std::vector<std::unique_ptr<ArchiveEntry>>* replaced, FreeList* read,
                          FreeList* freed, uint64_t dataSize);

// Cuts a list of more than kFreeListLimit records back to kFreeListKeep by
// dropping records from its front, adding their lengths to *lostSpace (modulo
// 2^32). Returns the number dropped.
size_t TrimFreeList(FreeList& list, uint32_t* lostSpace);

}  // namespace kelvra
