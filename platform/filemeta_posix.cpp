#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file.h"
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

bool SetFileTimes(File& file, std::time_t modified) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = modified;
    times[1].tv_nsec = 0;
    return ::futimens(static_cast<int>(file.Handle()), times) == 0;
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

// The mode an entry's attributes give a file or folder that has mode now.
mode_t EntryMode(mode_t now, bool folder, uint32_t externalAttributes) {
    mode_t mode = now & 0777;
    const uint32_t unixMode = externalAttributes >> 16;
    // Permission bits only: set-user-ID, set-group-ID and sticky bits never come
    // from a package.
    // The process's umask still applies, as it does to any file the user makes:
    // packages carry 0777 and 0666, and a game.exe that every local user may
    // overwrite is not what a player expects.
    if (unixMode != 0) mode = static_cast<mode_t>(unixMode & 0777) & ~ProcessUmask();
    // Read-only (0x01) takes the write bits away from a file; on a folder it means
    // nothing (as on Windows), so files can still be made in it.
    if ((externalAttributes & 0x01) && !folder) mode &= ~static_cast<mode_t>(0222);
    if (folder) mode |= S_IRWXU;
    return mode;
}

}  // namespace

bool ApplyEntryAttributes(const std::string& path, uint32_t externalAttributes) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    const bool folder = S_ISDIR(st.st_mode);
    return ::chmod(path.c_str(), EntryMode(st.st_mode, folder, externalAttributes)) == 0;
}

bool ApplyEntryAttributes(File& file, uint32_t externalAttributes) {
    const int fd = static_cast<int>(file.Handle());
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    return ::fchmod(fd, EntryMode(st.st_mode, false, externalAttributes)) == 0;
}

bool ApplyFolderAttributes(const std::string& path, uint32_t externalAttributes) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return ::chmod(path.c_str(), EntryMode(st.st_mode, true, externalAttributes)) == 0;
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
