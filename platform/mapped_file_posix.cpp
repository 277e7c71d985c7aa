#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/mapped_file.h"

namespace platform {

bool MappedFile::Open(File&& file) {
    Close();
    struct stat st;
    if (::fstat(static_cast<int>(file.Handle()), &st) != 0) return false;
    m_size = static_cast<uint64_t>(st.st_size);
    m_path = file.Path();
    m_file = std::move(file);
    return true;
}

void MappedFile::Close() {
    m_file.Close();
    m_size = 0;
    m_path.clear();
}

uint64_t MappedFile::Granularity() {
    return static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

void* MappedFile::MapAligned(uint64_t start, size_t length) const {
    void* base = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, static_cast<int>(m_file.Handle()),
                        static_cast<off_t>(start));
    if (base == MAP_FAILED) return nullptr;
    // The decoder reads its reference front to back, mostly.
    ::madvise(base, length, MADV_SEQUENTIAL);
    return base;
}

void MappedView::Unmap(void* base, size_t length) {
    ::munmap(base, length);
}

}  // namespace platform
