#include <cerrno>

#include "platform/replace.h"

namespace platform {

// POSIX renames over a file that others hold open; there is nothing to wait for.
bool RenameOverPatiently(const std::string& from, const std::string& to) {
    return RenameOver(from, to);
}

// EINVAL is what fsync(2) documents for a file that "does not support
// synchronization" and what FUSE, CIFS and eCryptfs folders return; EROFS is
// documented for the same case; some network file systems answer ENOTSUP.
// None of them says that written data was lost, unlike EIO or ENOSPC.
bool IsFolderSyncUnsupported(int error) {
    return error == EINVAL || error == EROFS || error == ENOTSUP || error == EOPNOTSUPP;
}

}  // namespace platform
