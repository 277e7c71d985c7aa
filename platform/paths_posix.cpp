#include "platform/codepage.h"
#include "platform/paths.h"

namespace platform {

std::string JoinFolder(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    size_t keep = folder.size();
    while (keep > 0 && folder[keep - 1] == '/') --keep;
    // Any other byte, '\' included, is part of a folder's name here.
    return folder.substr(0, keep) + '/' + name;
}

// The second byte of a double-byte character stays as it is.
std::string DiskPath(const std::string& path) {
    std::string out = path;
    const unsigned codePage = ActiveCodePage();
    char* begin = out.data();
    char* end = begin + out.size();
    for (char* p = begin; p < end;) {
        size_t n = CharLength(p, end, codePage);
        if (n == 1 && *p == '\\') *p = '/';
        p += n;
    }
    return out;
}

// The game runs under Wine or Proton, which keep names as UTF-8: the package's
// GBK bytes on disk would be a name the game never finds.
bool DiskName(const std::string& part, std::string* name) {
    return CodePageToUtf8(part, ActiveCodePage(), name);
}

}  // namespace platform
