// The pool that ArchiveEntry objects come from: blocks of the entry's exact
// size, carved from large chunks, and a free list of the blocks given back.
// The chunks stay for the life of the process, ready for the next index.
// Under AddressSanitizer each entry has a heap block of its own, so that the
// fuzz targets still see every use after free and every leak.
#include <atomic>
#include <cstdlib>
#include <new>

#include "dataarchive/archive_tree.h"

#if defined(__SANITIZE_ADDRESS__)
#define KELVRA_ENTRY_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVRA_ENTRY_POOL 0
#endif
#endif
#ifndef KELVRA_ENTRY_POOL
#define KELVRA_ENTRY_POOL 1
#endif

namespace kelvra {
namespace {

#if KELVRA_ENTRY_POOL

union Block {
    Block* next;
    alignas(ArchiveEntry) unsigned char bytes[sizeof(ArchiveEntry)];
};

constexpr size_t kBlocksPerChunk = 4096;

// Allocation is uncontended in practice (one patcher at a time); the lock
// only keeps a second thread's patcher or tool from corrupting the list.
std::atomic_flag g_lock = ATOMIC_FLAG_INIT;
Block* g_free = nullptr;
Block* g_chunkNext = nullptr;
Block* g_chunkEnd = nullptr;

class Locked {
  public:
    Locked() {
        while (g_lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~Locked() { g_lock.clear(std::memory_order_release); }
};

#endif

}  // namespace

void* ArchiveEntry::operator new(size_t size) {
#if KELVRA_ENTRY_POOL
    if (size == sizeof(ArchiveEntry)) {
        Locked locked;
        if (g_free != nullptr) {
            Block* block = g_free;
            g_free = block->next;
            return block;
        }
        if (g_chunkNext == g_chunkEnd) {
            // Never freed: the chunks hold the blocks of the free list.
            auto* chunk = static_cast<Block*>(std::malloc(sizeof(Block) * kBlocksPerChunk));
            if (chunk == nullptr) throw std::bad_alloc();
            g_chunkNext = chunk;
            g_chunkEnd = chunk + kBlocksPerChunk;
        }
        return g_chunkNext++;
    }
#endif
    return ::operator new(size);
}

void ArchiveEntry::operator delete(void* block, [[maybe_unused]] size_t size) noexcept {
    if (block == nullptr) return;
#if KELVRA_ENTRY_POOL
    if (size == sizeof(ArchiveEntry)) {
        Locked locked;
        auto* freed = static_cast<Block*>(block);
        freed->next = g_free;
        g_free = freed;
        return;
    }
#endif
    ::operator delete(block);
}

}  // namespace kelvra
