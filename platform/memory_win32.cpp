#include <windows.h>

#include "platform/memory.h"

namespace platform {

// The Windows heap keeps freed blocks of this size committed for reuse on its
// own; there is nothing to set.
void KeepHeapBetweenSteps() {}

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
