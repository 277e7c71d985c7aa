// The start-up guards on POSIX. One updater at a time: an exclusive flock on a
// lock file named after the guard in the temporary folder; the lock goes with
// the process, however it ends. The game counts as running when a process
// named game.exe exists, as it does when the game runs under Wine (its comm
// is the program's name, its argv[0] the Windows path).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/instance.h"

namespace platform {
namespace {

constexpr const char* kGameProgram = "game.exe";

std::string LockPath(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    std::string file;
    for (char c : name) {
        bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        file += plain ? c : '_';
    }
    return folder + "/" + file + ".lock";
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The last part of a Windows or POSIX path.
std::string BaseName(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool IsGameProcess(const std::string& pidDir) {
    std::string comm = ReadSmallFile(pidDir + "/comm");
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
    if (Lower(comm) == kGameProgram) return true;
    std::string cmdline = ReadSmallFile(pidDir + "/cmdline");
    std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    return Lower(BaseName(argv0)) == kGameProgram;
}

}  // namespace

SingleInstanceGuard::~SingleInstanceGuard() {
    if (m_handle >= 0) ::close(m_handle);
}

bool SingleInstanceGuard::Acquire(const std::string& name) {
    if (m_handle >= 0) return true;
    std::string path = LockPath(name);
    // O_NOFOLLOW: a link planted in the shared folder must not make us touch
    // another file. O_NONBLOCK: a FIFO planted there must not hold the start
    // for good (a read-only open of a FIFO waits for a writer).
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | flags, 0666);
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | flags);  // another user's lock file
    // Anything but a file of ours is no lock at all.
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    // No lock file at all (an unwritable temporary folder, a planted FIFO) must
    // not stop the update: the game folder's own lock still keeps a second run
    // out of the folder.
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(fd);
        return error != EWOULDBLOCK;
    }
    m_handle = fd;
    return true;
}

bool IsGameRunning() {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return false;
    std::string self = std::to_string(::getpid());
    bool found = false;
    while (!found) {
        dirent* e = ::readdir(proc);
        if (e == nullptr) break;
        std::string pid = e->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        found = IsGameProcess("/proc/" + pid);
    }
    ::closedir(proc);
    return found;
}

}  // namespace platform
