// Where a name sits in one folder's list (its files or its subfolders), in
// constant time on average: the first element in list order whose name
// NamesEqual the one asked, exactly what a scan from the front finds. A
// folder of tens of thousands of voice files, half of them replaced, would
// otherwise cost a scan per replaced file.
//
// Positions are added in list order. Open addressing with linear probing keeps
// that order along each probe sequence (a later position probes past every
// earlier one with the same home slot, and no slot is ever emptied), so the
// first live match met is the first in the list. An element that has left the
// list (its slot in the list emptied) is passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dataarchive/archive_tree.h"

namespace kelvra {

class NameTable {
  public:
    static constexpr uint32_t kNone = UINT32_MAX;

    // A table with room for about expected positions before it grows.
    explicit NameTable(size_t expected = 0);

    // Adds position under name; position is greater than every one added before.
    void Add(std::string_view name, uint32_t position);

    // The first position added whose element is still in the list and whose
    // name NamesEqual name, or kNone. nameAt(position) gives a pointer to the
    // element's name, or null when that element has left the list.
    template <class NameAt>
    uint32_t Find(std::string_view name, NameAt nameAt) const {
        const uint32_t hash = FoldedNameHash(name);
        const size_t mask = m_slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = m_slots[i];
            if (slot.position == kNone) return kNone;
            if (slot.hash != hash) continue;
            const std::string* found = nameAt(slot.position);
            if (found != nullptr && NamesEqual(*found, name)) return slot.position;
        }
    }

  private:
    struct Slot {
        uint32_t position = kNone;
        uint32_t hash = 0;
    };
    void Place(Slot slot);
    void Grow();

    std::vector<Slot> m_slots;  // a power of two, never more than half used
    size_t m_used = 0;
};

}  // namespace kelvra
