#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>  // defines __GLIBC__ on the C library that has mallopt
#include <fstream>
#include <string>

#include "platform/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

namespace {

constexpr size_t kLargePage = size_t{2} << 20;
constexpr size_t kHeapPad = size_t{64} << 20;
constexpr size_t kGrowBlock = 4096;

}  // namespace

void KeepHeapBetweenSteps() {
#if defined(__GLIBC__)
    // Each time the heap grows it takes 64 MB more than asked for, and keeps
    // as much when it shrinks: a step's index (a few MB of file, tens of MB
    // of tree) then reuses the pages the step before it touched.
    mallopt(M_TOP_PAD, static_cast<int>(kHeapPad));
    // Blocks of up to 32 MB (an index's bytes, the decoder's buffers) come
    // from that heap as well, instead of a mapping of their own that is
    // touched page by page again at every step and handed back after it.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
#if defined(MADV_HUGEPAGE) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    // A first touch costs a page fault per 4 KB page, several microseconds
    // each on a virtual machine; one merge of a 20,000-entry index touched
    // some 600 fresh pages. The stretch the heap grows by now is backed with
    // large pages, one fault per 2 MB. The heap is grown once here so that
    // the stretch exists to be marked: later growth is a mapping of its own,
    // with small pages.
    if (BulkBuffer::LargePages()) {
        // A block just larger than the heap's free top makes the heap grow
        // by the pad. Its end (where the new top's header is written) is
        // the last byte touched: large pages are marked from the next 2 MB
        // boundary on, since a stretch with a small page in it keeps small
        // pages.
        char* const before = static_cast<char*>(::sbrk(0));
        const size_t top = mallinfo2().keepcost;
        // Held through a volatile so that the compiler keeps the pair.
        void* volatile grow = std::malloc(top + kGrowBlock);
        const uintptr_t touched =
            reinterpret_cast<uintptr_t>(grow) + top + kGrowBlock + kLargePage / 512;
        std::free(grow);  // the heap keeps the pad
        char* const after = static_cast<char*>(::sbrk(0));
        const uintptr_t start = (touched + kLargePage - 1) & ~(uintptr_t{kLargePage} - 1);
        const uintptr_t end = reinterpret_cast<uintptr_t>(after) & ~(uintptr_t{kLargePage} - 1);
        if (grow != nullptr && before != reinterpret_cast<char*>(-1) && after > before &&
            end > start)
            ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
#endif
#endif
}

bool BulkBuffer::LargePages() {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // "always [madvise] never": the brackets mark the setting; with "never"
    // nothing gets large pages.
    static const bool enabled = [] {
        std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
        std::string text;
        std::getline(setting, text);
        return text.find("[always]") != std::string::npos ||
               text.find("[madvise]") != std::string::npos;
    }();
    return enabled;
#else
    return false;
#endif
}

void BulkBuffer::Unmap(void* mapping, size_t mapped) {
    ::munmap(mapping, mapped);
}

uint8_t* BulkBuffer::Reserve(size_t size) {
    if (m_data && m_size >= size) return m_data;
    Release();
    // Whole large pages, on a large page's boundary: the system backs only
    // aligned 2 MB stretches with one.
    const size_t wanted = (WithRoomToGrow(size) + kLargePage - 1) / kLargePage * kLargePage;
    const size_t mapped = wanted + kLargePage;
    void* at = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(at);
    const uintptr_t aligned = (start + kLargePage - 1) & ~(uintptr_t{kLargePage} - 1);
#if defined(MADV_HUGEPAGE)
    if (LargePages()) ::madvise(reinterpret_cast<void*>(aligned), wanted, MADV_HUGEPAGE);
#endif
    m_mapping = at;
    m_mapped = mapped;
    m_data = reinterpret_cast<uint8_t*>(aligned);
    m_size = wanted;
    return m_data;
}

}  // namespace platform
