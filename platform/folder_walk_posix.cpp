#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fault/fault.h"
#include "platform/folder_walk.h"
#include "platform/paths.h"

namespace platform {

FolderWalk::~FolderWalk() {
    Release();
}

void FolderWalk::Release() {
    for (NativeHandle fd : m_held) ::close(static_cast<int>(fd));
    m_held.clear();
}

namespace {

// A target folder that does not exist yet is made, level by level at this
// system's own separator (the game folder normally exists; a tool's may not).
void MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) != 0) return;
    RecordChange("mkdir", path);
}

void MakeBase(const std::string& base) {
    for (size_t i = base.find('/', 1); i != std::string::npos; i = base.find('/', i + 1))
        MakeFolder(base.substr(0, i));
    MakeFolder(base);
}

int OpenBase(const std::string& base) {
    return ::open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int OpenBelow(int parent, const std::string& name) {
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

WalkResult FolderWalk::Enter(const std::string& base, const std::vector<std::string>& names,
                             bool create) {
    Release();
    m_path = base;
    for (const std::string& name : names) m_path = JoinFolder(m_path, name);
    int fd = OpenBase(base);
    if (fd < 0 && errno == ENOENT && create) {
        MakeBase(base);
        fd = OpenBase(base);
    }
    if (fd < 0) return WalkResult::kBlocked;
    m_held.push_back(fd);
    std::string reached = base;
    for (const std::string& name : names) {
        reached = JoinFolder(reached, name);
        int next = OpenBelow(fd, name);
        if (next < 0 && errno == ENOENT && create) {
            // Another process making it at the same moment is fine.
            const bool made = ::mkdirat(fd, name.c_str(), 0777) == 0;
            if (made) {
                RecordChange("mkdir", reached);
            }
            if (made || errno == EEXIST) next = OpenBelow(fd, name);
        }
        if (next < 0) {
            // Whether O_NOFOLLOW or O_DIRECTORY refused a link differs between
            // systems; the entry itself tells.
            struct stat st;
            const bool link =
                ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            return link ? WalkResult::kLink : WalkResult::kBlocked;
        }
        ::close(fd);
        fd = next;
        m_held.back() = fd;
    }
    return WalkResult::kEntered;
}

}  // namespace platform
