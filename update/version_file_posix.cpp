#include "update/version_file.h"

namespace kelvra {

// Windows joins the folder and Version.ini with a backslash; here the
// separator is the slash.
std::string VersionFilePath(const std::string& installDir) {
    return installDir + "/Version.ini";
}

}  // namespace kelvra
