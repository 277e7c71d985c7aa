#include "zip/zip_paths.h"

namespace kelvra {

// The ANSI file functions take '\' (and '/') as they stand.
std::string DiskPath(const std::string& path) {
    return path;
}

}  // namespace kelvra
