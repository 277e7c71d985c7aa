#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/codepage.h"

namespace platform {
namespace {

std::string IconvName(unsigned codePage) {
    if (codePage == 65001) return "UTF-8";
    return "CP" + std::to_string(codePage);
}

// Converts all of in or fails: an unconvertible or invalid sequence is an error.
bool Convert(const std::string& from, const std::string& to, const std::string& in,
             std::string* out) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string result;
    result.resize(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = result.data();
    size_t dstLeft = result.size();
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    bool ok = r != static_cast<size_t>(-1) && srcLeft == 0;
    // glibc counts characters it replaced instead of failing in r; refuse those too.
    if (ok && r != 0) ok = false;
    iconv_close(cd);
    if (!ok) return false;
    result.resize(result.size() - dstLeft);
    *out = std::move(result);
    return true;
}

}  // namespace

unsigned ActiveCodePage() {
    const char* setting = std::getenv("KELVRA_CODEPAGE");
    if (setting != nullptr && *setting != '\0') {
        long cp = std::strtol(setting, nullptr, 10);
        if (cp > 0) return static_cast<unsigned>(cp);
    }
    return 936;
}

bool Utf8ToCodePage(const std::string& utf8, unsigned codePage, std::string* out) {
    return Convert("UTF-8", IconvName(codePage), utf8, out);
}

bool CodePageToUtf8(const std::string& bytes, unsigned codePage, std::string* out) {
    return Convert(IconvName(codePage), "UTF-8", bytes, out);
}

std::string OemToAnsi(const std::string& bytes) {
    return bytes;
}

}  // namespace platform
