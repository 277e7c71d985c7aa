#include <windows.h>

#include "platform/barrier.h"

namespace platform {

// FlushFileBuffers on a volume would do it, but needs the volume opened for
// writing, which only an elevated process may; the updater keeps its flushes
// of each file and folder instead.
bool HasFileSystemBarrier() {
    return false;
}

bool FileSystemBarrier(const std::string&) {
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

}  // namespace platform
