#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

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

bool FolderLock::Acquire(const std::string& folder) {
    if (m_handle >= 0) return true;
    m_heldElsewhere = false;
    m_lastError = 0;
    const std::string path = FolderLockPath(folder);
    // O_NOFOLLOW: a link planted under the lock's name must not make the
    // updater create or open a file elsewhere.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Another user's lock file may be readable only; flock needs no more.
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        m_lastError = errno;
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
