// INI files on Windows: the system's private-profile functions, whose rules
// (names compared ignoring case, the first section and key win, blanks and
// one pair of quotes stripped) the POSIX side copies.
#include <windows.h>
// <windows.h> maps WriteProfileString to the system's win.ini function.
#undef WriteProfileString

#include <vector>

#include "platform/profile.h"
#include "platform/wide_win32.h"

namespace platform {
namespace {

// A name without any folder is looked for by the profile functions in the
// Windows folder; the callers mean the current folder, as on POSIX.
std::string ProfilePath(const std::string& path) {
    if (path.find_first_of("\\/") == std::string::npos) return ".\\" + path;
    return path;
}

// The profile functions keep written files in a cache; the version record is
// the run's only progress record, so it goes to the disk before we return.
bool FlushProfile(const std::string& path) {
    ::WritePrivateProfileStringW(nullptr, nullptr, nullptr, Wide(path).c_str());
    HANDLE h = ::CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool flushed = ::FlushFileBuffers(h) != 0;
    ::CloseHandle(h);
    return flushed;
}

}  // namespace

std::string ReadProfileString(const std::string& path, const std::string& section,
                              const std::string& key, size_t maxChars) {
    // The size counts the terminator, so maxChars + 1 lets maxChars characters through.
    std::vector<wchar_t> buffer(maxChars + 1, L'\0');
    DWORD n = ::GetPrivateProfileStringW(Wide(section).c_str(), Wide(key).c_str(), L"",
                                         buffer.data(), static_cast<DWORD>(buffer.size()),
                                         Wide(ProfilePath(path)).c_str());
    return Utf8(buffer.data(), n);
}

bool WriteProfileString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value) {
    const std::string file = ProfilePath(path);
    if (!::WritePrivateProfileStringW(Wide(section).c_str(), Wide(key).c_str(), Wide(value).c_str(),
                                      Wide(file).c_str()))
        return false;
    return FlushProfile(file);
}

}  // namespace platform
