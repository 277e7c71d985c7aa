#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/barrier.h"
#include "platform/fault/fault.h"

namespace platform {

#if defined(__linux__)

bool HasFileSystemBarrier() {
    // The harnesses and tests withhold it to judge the way of the systems
    // without one.
    return !FileSystemBarrierWithheld() && FakedFailure(FakeCall::kFileSystemBarrier, "") == 0;
}

bool FileSystemBarrier(const std::string& folder) {
    const std::string path = folder.empty() ? "." : folder;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // Counted and injected as a flush: it is one, of every file at once.
    bool ok = !FaultInjected(FaultPoint::kFlush, path) && ::syncfs(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!ok) {
        errno = error;
        return false;
    }
    RecordChange("syncfs", path);
    return true;
}

#else

bool HasFileSystemBarrier() {
    return false;
}

bool FileSystemBarrier(const std::string&) {
    errno = ENOSYS;
    return false;
}

#endif

// Each folder was synced, or the file system's barrier made everything durable.
bool RenameBarrier(const std::string&) {
    return true;
}

}  // namespace platform
