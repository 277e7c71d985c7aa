#include "platform/folder_lock.h"

namespace platform {

bool FolderLock::Acquire(const std::string& folder) {
    return AcquireAt(FolderLockPath(folder));
}

std::string FolderLockPath(const std::string& folder) {
    if (folder.empty()) return kFolderLockName;
    const char last = folder.back();
    if (last == '/' || last == '\\') return folder + kFolderLockName;
#ifdef _WIN32
    return folder + '\\' + kFolderLockName;
#else
    return folder + '/' + kFolderLockName;
#endif
}

}  // namespace platform
