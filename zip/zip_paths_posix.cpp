#include "platform/codepage.h"
#include "zip/zip_paths.h"

namespace kelvra {

// Entry names separate folders with '\'; on POSIX that is '/' on disk. The
// second byte of a double-byte character stays as it is.
std::string DiskPath(const std::string& path) {
    std::string out = path;
    const unsigned codePage = platform::ActiveCodePage();
    char* begin = out.data();
    char* end = begin + out.size();
    for (char* p = begin; p < end;) {
        size_t n = platform::CharLength(p, end, codePage);
        if (n == 1 && *p == '\\') *p = '/';
        p += n;
    }
    return out;
}

// The game runs under Wine or Proton, which keep names as UTF-8: the package's
// GBK bytes on disk would be a name the game never finds.
bool DiskName(const std::string& part, std::string* name) {
    return platform::CodePageToUtf8(part, platform::ActiveCodePage(), name);
}

}  // namespace kelvra
