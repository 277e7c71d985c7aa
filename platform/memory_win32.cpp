#include <windows.h>

#include "platform/memory.h"

namespace platform {

// The process heap, which the system's own layers allocate from for every
// call (under Wine each file name, each request), hands the memory at the end
// of a region back to the system when the last block there is freed, and
// its pages fault again at the next step: under Wine about 200 page faults a
// step of the bench's, 8 to 15 us each. The heap is grown once by a pad of
// blocks, each below the size that it serves from a mapping of its own
// (about 1 MB on 64-bit Windows and Wine), with one more block behind them
// kept for the run: the freed pad is then a hole inside the region, never
// its end, stays committed and serves what the steps allocate. Pages of it
// never touched cost no memory. (Windows' heap may still decommit inside a
// region by its own thresholds.) The C runtime's heap is another one; what
// the run allocates there per step is kept by the run (IndexMemory,
// WholeEntryMemory, BulkBuffer).
void KeepHeapBetweenSteps() {
    constexpr size_t kBlock = size_t{768} << 10;
    constexpr int kPadBlocks = 40;  // 30 MB
    static bool kept = false;
    if (kept) return;
    kept = true;
    HANDLE heap = ::GetProcessHeap();
    void* pad[kPadBlocks] = {};
    for (void*& block : pad) block = ::HeapAlloc(heap, 0, kBlock);
    // Never freed: it holds the end of the region behind the pad.
    static void* const end = ::HeapAlloc(heap, 0, kBlock);
    (void)end;
    for (void* block : pad) {
        if (block != nullptr) ::HeapFree(heap, 0, block);
    }
}

// Large pages on Windows need a right that only an administrator may grant
// (SeLockMemoryPrivilege): a player's system has none to give.
bool BulkBuffer::LargePages() {
    return false;
}

void BulkBuffer::Unmap(void* mapping, size_t) {
    ::VirtualFree(mapping, 0, MEM_RELEASE);
}

uint8_t* BulkBuffer::Reserve(size_t size) {
    if (m_data && m_size >= size) return m_data;
    Release();
    // The system hands out address space in 64 KB pieces. A quarter more is
    // kept in reserve (see WithRoomToGrow); pages never touched cost nothing.
    constexpr size_t kPiece = size_t{64} << 10;
    size = (WithRoomToGrow(size) + kPiece - 1) / kPiece * kPiece;
    void* at = ::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (at == nullptr) return nullptr;
    m_mapping = at;
    m_mapped = size;
    m_data = static_cast<uint8_t*>(at);
    m_size = size;
    return m_data;
}

}  // namespace platform
