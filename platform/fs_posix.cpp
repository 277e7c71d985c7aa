#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "platform/fs.h"

namespace platform {

bool FreeBytesAvailable(const std::string& folder, uint64_t* bytes) {
    struct statvfs st;
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &st) != 0) return false;
    // f_bavail: the blocks an unprivileged user may use (reserved blocks excluded).
    *bytes = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
    return true;
}

std::string ModulePath() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return std::string();
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace platform
