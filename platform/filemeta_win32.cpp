#include <windows.h>

#include <string>
#include <vector>

#include "platform/filemeta.h"

namespace platform {
namespace {

FILETIME ToFileTime(std::time_t t) {
    // 100-nanosecond intervals since 1601-01-01 (UTC).
    const ULONGLONG ticks = (static_cast<ULONGLONG>(t) + 11644473600ULL) * 10000000ULL;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

}  // namespace

bool SetFileTimes(const std::string& path, std::time_t modified) {
    HANDLE h = ::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    const FILETIME write = ToFileTime(modified);
    const bool ok = ::SetFileTime(h, &now, &now, &write) != 0;
    ::CloseHandle(h);
    return ok;
}

// The 32-bit value exactly as stored: the packages carry a Unix mode in the high
// 16 bits and 0x20 (archive) in the low ones.
bool ApplyEntryAttributes(const std::string& path, uint32_t externalAttributes) {
    return ::SetFileAttributesA(path.c_str(), externalAttributes) != 0;
}

bool CanEnterFolder(const std::string& path) {
    DWORD need = ::GetCurrentDirectoryA(0, nullptr);
    if (need == 0) return false;
    std::vector<char> current(need + 1);
    DWORD got = ::GetCurrentDirectoryA(static_cast<DWORD>(current.size()), current.data());
    if (got == 0 || got >= current.size()) return false;
    if (!::SetCurrentDirectoryA(path.c_str())) return false;
    ::SetCurrentDirectoryA(current.data());
    return true;
}

bool IsRemovableDrive(const std::string& path) {
    if (path.size() < 2 || path[1] != ':') return false;
    const std::string root = path.substr(0, 2) + "\\";
    return ::GetDriveTypeA(root.c_str()) == DRIVE_REMOVABLE;
}

}  // namespace platform
