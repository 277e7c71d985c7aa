#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"
#include "platform/folder_lock.h"

namespace platform {

FolderLock::~FolderLock() {
    Release();
}

bool FolderLock::IsHeld() const {
    return m_handle >= 0;
}

void FolderLock::Release() {
    if (m_handle >= 0) {
        ::close(m_handle);
        m_handle = kNoHandle;
    }
}

bool FolderLock::AcquireAt(const std::string& path) {
    if (m_handle >= 0) return true;
    m_heldElsewhere = false;
    m_lastError = 0;
    // O_NOFOLLOW: a link planted under the lock's name must not make the
    // updater create or open a file elsewhere. O_NONBLOCK: a FIFO must not
    // wait for a writer.
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | flags, 0644);
    // Another user's lock file may be readable only; flock needs no more.
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | flags);
    if (fd < 0) {
        m_lastError = errno == ELOOP ? kErrorNotRegularFile : errno;
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_lastError = kErrorNotRegularFile;
        ::close(fd);
        return false;
    }
    // flock, not fcntl: the lock belongs to this open file, so a second
    // FolderLock in the same process is refused as well.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        m_lastError = errno;
        m_heldElsewhere = errno == EWOULDBLOCK;
        ::close(fd);
        return false;
    }
    m_handle = fd;
    return true;
}

}  // namespace platform
