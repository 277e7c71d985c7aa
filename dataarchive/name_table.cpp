/*
 * Places position and hash pairs by linear probing into a slot array that is a power of two in
 * size and at least twice the entries, so a mask wraps each probe and a free slot ends it.
 */
#include "dataarchive/name_table.h"

#include <algorithm>

namespace kelvra {

NameTable::NameTable(size_t expected) {
    size_t size = 8;
    while (size < 2 * expected) size *= 2;
    m_slots.resize(size);
}

void NameTable::Add(std::string_view name, uint32_t position) {
    // With 8 slots, the fifth Add sees 10 > 8 and doubles to 16 first.
    if (2 * (m_used + 1) > m_slots.size()) Grow();
    Place(Slot{position, FoldedNameHash(name)});
    ++m_used;
}

void NameTable::Place(Slot slot) {
    const size_t mask = m_slots.size() - 1;
    size_t i = slot.hash & mask;
    while (m_slots[i].position != kNone) i = (i + 1) & mask;
    m_slots[i] = slot;
}

void NameTable::Grow() {
    std::vector<Slot> held;
    held.reserve(m_used);
    for (const Slot& slot : m_slots) {
        if (slot.position != kNone) held.push_back(slot);
    }
    // Placed again in list order, so that each probe sequence keeps it.
    std::sort(held.begin(), held.end(),
              [](const Slot& a, const Slot& b) { return a.position < b.position; });
    m_slots.assign(m_slots.size() * 2, Slot{});
    for (const Slot& slot : held) Place(slot);
}

}  // namespace kelvra
