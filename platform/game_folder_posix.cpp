#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/game_folder.h"
#include "platform/paths.h"

namespace platform {

EntryKind ProbeEntry(const std::string& path, int* error) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        // ENOTDIR: a file stands where a folder on the way should be; the
        // name below it cannot exist either.
        if (errno == ENOENT || errno == ENOTDIR) return EntryKind::kMissing;
        *error = errno;
        return EntryKind::kError;
    }
    if (S_ISREG(st.st_mode)) return EntryKind::kFile;
    if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
    return EntryKind::kOther;
}

bool FindName(const std::string& folder, const std::string& name, std::string* spelled) {
    struct stat st;
    if (::lstat(JoinFolder(folder, name).c_str(), &st) != 0) return false;
    *spelled = name;
    return true;
}

bool ListFolderNames(const std::string& folder, std::vector<std::string>* names, int* error) {
    names->clear();
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        *error = errno;
        return false;
    }
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names->push_back(name);
        errno = 0;
    }
    const int failed = errno;
    ::closedir(dir);
    if (failed != 0) {
        *error = failed;
        return false;
    }
    return true;
}

}  // namespace platform
