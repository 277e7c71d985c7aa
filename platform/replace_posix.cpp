#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fault/fault.h"
#include "platform/replace.h"

namespace platform {

// A file that is open (the running program included) is renamed over as any other.
void SetOwnProgramFile(const std::string&) {}

// POSIX renames over a file that others hold open; there is nothing to wait for.
bool RenameOverPatiently(const std::string& from, const std::string& to) {
    return RenameOver(from, to);
}

bool Replacement::OpenIn(const FolderWalk& walk, const std::string& temporaryName,
                         unsigned extraFlags) {
    const NativeHandle folder = walk.HeldFolder();
    if (folder == kNoHandle)
        return m_file.Open(m_temporary, kWrite | kCreate | kExclusive | kNoFollow | extraFlags);
    if (FaultInjected(FaultPoint::kOpenWrite, m_temporary)) {
        m_file.Close();
        return false;
    }
    const int access = (extraFlags & kRead) ? O_RDWR : O_WRONLY;
    const int fd = ::openat(static_cast<int>(folder), temporaryName.c_str(),
                            access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    m_file.Adopt(fd, m_temporary);
    m_folder = folder;
    if (JournalActive()) {
        Change c;
        c.op = "open";
        c.path = m_temporary;
        c.offset = 1;
        c.length = 1;
        RecordChange(c);
    }
    return true;
}

bool Replacement::RenameInFolder() {
    if (FaultInjected(FaultPoint::kRename, m_target)) return false;
    const std::string temporaryName = m_temporary.substr(m_temporary.find_last_of('/') + 1);
    const int folder = static_cast<int>(m_folder);
    if (::renameat(folder, temporaryName.c_str(), folder, m_name.c_str()) != 0) return false;
    RecordChange("rename", m_temporary, m_target);
    return true;
}

void Replacement::RemoveInFolder() {
    if (FaultInjected(FaultPoint::kRemove, m_temporary)) return;
    const std::string temporaryName = m_temporary.substr(m_temporary.find_last_of('/') + 1);
    if (::unlinkat(static_cast<int>(m_folder), temporaryName.c_str(), 0) == 0)
        RecordChange("remove", m_temporary);
}

// EINVAL is what fsync(2) documents for a file that "does not support
// synchronization" and what FUSE, CIFS and eCryptfs folders return; EROFS is
// documented for the same case; some network file systems answer ENOTSUP.
// None of them says that written data was lost, unlike EIO or ENOSPC.
bool IsFolderSyncUnsupported(int error) {
    return error == EINVAL || error == EROFS || error == ENOTSUP || error == EOPNOTSUPP;
}

}  // namespace platform
