#include "platform/codepage.h"
#include "platform/paths.h"

namespace platform {

std::string JoinFolder(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    // Whole characters: the second byte of a double-byte character may be 0x5C.
    const unsigned codePage = ActiveCodePage();
    const char* begin = folder.data();
    const char* end = begin + folder.size();
    size_t keep = 0;
    for (const char* p = begin; p < end;) {
        const size_t n = CharLength(p, end, codePage);
        if (!(n == 1 && (*p == '\\' || *p == '/'))) keep = static_cast<size_t>(p - begin) + n;
        p += n;
    }
    return folder.substr(0, keep) + '\\' + name;
}

// The ANSI file functions take '\' (and '/') as they stand.
std::string DiskPath(const std::string& path) {
    return path;
}

// The ANSI file functions take the name's bytes as they stand.
bool DiskName(const std::string& part, std::string* name) {
    *name = part;
    return true;
}

}  // namespace platform
