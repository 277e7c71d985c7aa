#include <sys/mman.h>

#include <cstdlib>  // defines __GLIBC__ on the C library that has mallopt
#include <fstream>
#include <string>

#include "platform/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void KeepHeapBetweenSteps() {
#if defined(__GLIBC__)
    // Each time the heap grows it takes 64 MB more than asked for, and keeps
    // as much when it shrinks: a step's index (a few MB of file, tens of MB
    // of tree) then reuses the pages the step before it touched.
    mallopt(M_TOP_PAD, 64 * 1024 * 1024);
#endif
}

namespace {

constexpr size_t kLargePage = size_t{2} << 20;

}  // namespace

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
    const size_t wanted = (size + kLargePage - 1) / kLargePage * kLargePage;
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
