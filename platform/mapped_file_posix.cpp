#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/mapped_file.h"

namespace platform {

bool MappedFile::Open(const std::string& path) {
    Close();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    int error = 0;
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    if (error != 0) {
        ::close(fd);
        errno = error;
        return false;
    }
    m_file = fd;
    m_size = static_cast<uint64_t>(st.st_size);
    m_path = path;
    return true;
}

void MappedFile::Close() {
    if (m_file != kNoHandle) ::close(static_cast<int>(m_file));
    m_file = kNoHandle;
    m_size = 0;
    m_path.clear();
}

uint64_t MappedFile::Granularity() {
    return static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

void* MappedFile::MapAligned(uint64_t start, size_t length) const {
    void* base = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, static_cast<int>(m_file),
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
