#include <windows.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/filemeta.h"
#include "platform/wide_win32.h"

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

// The attributes a program may give a file or folder (SetFileAttributes'
// documented set). The packages' external attributes carry a Unix mode in the
// high 16 bits, which on current Windows would read as cloud-file flags
// (pinned, unpinned, recall on open): never passed on.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_TEMPORARY;

bool SetTimes(HANDLE h, std::time_t modified) {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    const FILETIME write = ToFileTime(modified);
    return ::SetFileTime(h, &now, &now, &write) != 0;
}

}  // namespace

bool SetFileTimes(File& file, std::time_t modified) {
    return SetTimes(reinterpret_cast<HANDLE>(file.Handle()), modified);
}

uint32_t AttributesToSet(uint32_t externalAttributes, bool folder) {
    if (folder) {
        // Read-only on a folder is only a hint to the shell on Windows; it is
        // never passed on, as nothing may keep the player out of the game's
        // folders.
        return (externalAttributes & kSettableAttributes & ~FILE_ATTRIBUTE_READONLY) |
               FILE_ATTRIBUTE_DIRECTORY;
    }
    const DWORD wanted = externalAttributes & kSettableAttributes;
    return wanted != 0 ? wanted : FILE_ATTRIBUTE_NORMAL;
}

bool ApplyEntryAttributes(File& file, uint32_t externalAttributes) {
    FILE_BASIC_INFO info = {};
    // Zero times leave the times as they are.
    info.FileAttributes = AttributesToSet(externalAttributes, false);
    return ::SetFileInformationByHandle(reinterpret_cast<HANDLE>(file.Handle()), FileBasicInfo,
                                        &info, sizeof info) != 0;
}

bool ApplyFolderAttributes(const std::string& path, uint32_t externalAttributes) {
    return ::SetFileAttributesW(WidePath(path).c_str(),
                                AttributesToSet(externalAttributes, true)) != 0;
}

bool SetFileTimes(const std::string& path, std::time_t modified) {
    HANDLE h = ::CreateFileW(WidePath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = SetTimes(h, modified);
    ::CloseHandle(h);
    return ok;
}

bool ApplyEntryAttributes(const std::string& path, uint32_t externalAttributes) {
    return ::SetFileAttributesW(WidePath(path).c_str(),
                                AttributesToSet(externalAttributes, false)) != 0;
}

bool CanEnterFolder(const std::string& path) {
    DWORD need = ::GetCurrentDirectoryW(0, nullptr);
    if (need == 0) return false;
    std::vector<wchar_t> current(need + 1);
    DWORD got = ::GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
    if (got == 0 || got >= current.size()) return false;
    if (!::SetCurrentDirectoryW(Wide(path).c_str())) return false;
    ::SetCurrentDirectoryW(current.data());
    return true;
}

bool IsRemovableDrive(const std::string& path) {
    if (path.size() < 2 || path[1] != ':') return false;
    const std::string root = path.substr(0, 2) + "\\";
    return ::GetDriveTypeW(Wide(root).c_str()) == DRIVE_REMOVABLE;
}

}  // namespace platform
