#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/filemeta.h"

namespace platform {

bool SetFileTimes(const std::string& path, std::time_t modified) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;  // last access: now
    times[1].tv_sec = modified;
    times[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

namespace {

mode_t ProcessUmask() {
    // Read once: umask can only be read by setting it, so this is done before
    // any other thread of ours creates files.
    static const mode_t mask = [] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}

}  // namespace

bool ApplyEntryAttributes(const std::string& path, uint32_t externalAttributes) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    mode_t mode = st.st_mode & 0777;
    const uint32_t unixMode = externalAttributes >> 16;
    // Permission bits only: set-user-ID, set-group-ID and sticky bits never come
    // from a package.
    // The process's umask still applies, as it does to any file the user makes:
    // packages carry 0777 and 0666, and a game.exe that every local user may
    // overwrite is not what a player expects.
    if (unixMode != 0) mode = static_cast<mode_t>(unixMode & 0777) & ~ProcessUmask();
    // Read-only (0x01) takes the write bits away from a file; on a folder it means
    // nothing (as on Windows), so files can still be made in it.
    if ((externalAttributes & 0x01) && !S_ISDIR(st.st_mode)) mode &= ~static_cast<mode_t>(0222);
    return ::chmod(path.c_str(), mode) == 0;
}

// Entering is allowed exactly for a folder with search permission; asked without
// changing the process's current directory, which other threads share.
bool CanEnterFolder(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

bool IsRemovableDrive(const std::string&) {
    return false;
}

}  // namespace platform
