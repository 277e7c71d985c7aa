#include "platform/codepage.h"
#include "platform/paths.h"

namespace platform {

// Native paths are UTF-8 inside the program, where a '\' or '/' byte is
// always a separator of its own.
std::string JoinFolder(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    size_t keep = folder.size();
    while (keep > 0 && (folder[keep - 1] == '\\' || folder[keep - 1] == '/')) --keep;
    return folder.substr(0, keep) + '\\' + name;
}

// The wide file functions take '\' (and '/') as they stand.
std::string DiskPath(const std::string& path) {
    return path;
}

// The package's name, in the archive's code page, as the UTF-8 of the
// program's paths: the wide functions then reach the file by its real name
// on any system locale.
bool DiskName(const std::string& part, std::string* name) {
    return CodePageToUtf8(part, ActiveCodePage(), name);
}

}  // namespace platform
