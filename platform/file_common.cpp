#include "platform/file.h"

namespace platform {

std::string ParentFolder(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return std::string();
    if (cut == 0) return path.substr(0, 1);
    return path.substr(0, cut);
}

}  // namespace platform
