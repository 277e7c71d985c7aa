#include "zip/zip_paths.h"

namespace kelvra {

// The ANSI file functions take '\' (and '/') as they stand.
std::string DiskPath(const std::string& path) {
    return path;
}

// The ANSI file functions take the name's bytes as they stand.
bool DiskName(const std::string& part, std::string* name) {
    *name = part;
    return true;
}

}  // namespace kelvra
