/*
 * Joins with a backslash, even when installDir already ends in one.
 */
#include "update/version_file.h"

namespace kelvra {

std::string VersionFilePath(const std::string& installDir) {
    return installDir + "\\Version.ini";
}

}  // namespace kelvra
