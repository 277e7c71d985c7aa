#include <shlobj.h>
#include <windows.h>

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/user_folders.h"
#include "platform/wide_win32.h"

namespace platform {
namespace {

std::wstring ShellFolder(int csidl) {
    wchar_t path[MAX_PATH];
    if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)))
        return std::wstring();
    return path;
}

// True when path is root or lies below it, letters compared ignoring case.
bool IsUnder(const std::wstring& path, std::wstring root) {
    while (!root.empty() && root.back() == L'\\') root.pop_back();
    if (root.empty() || path.size() < root.size()) return false;
    if (::CompareStringOrdinal(path.c_str(), static_cast<int>(root.size()), root.c_str(),
                               static_cast<int>(root.size()), TRUE) != CSTR_EQUAL)
        return false;
    return path.size() == root.size() || path[root.size()] == L'\\';
}

}  // namespace

std::string VirtualStoreFolder(const std::string& folder) {
    wchar_t full[32768];
    const DWORD n = ::GetFullPathNameW(Wide(folder).c_str(), 32768, full, nullptr);
    if (n == 0 || n >= 32768) return std::string();
    std::wstring path(full, n);
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    // Only paths on a drive letter are virtualized.
    if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') return std::string();
    // The places the system virtualizes for such a program.
    const int virtualized[] = {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86, CSIDL_COMMON_APPDATA,
                               CSIDL_WINDOWS};
    bool under = false;
    for (int csidl : virtualized) under = under || IsUnder(path, ShellFolder(csidl));
    if (!under) return std::string();
    const std::wstring local = ShellFolder(CSIDL_LOCAL_APPDATA);
    if (local.empty()) return std::string();
    return Utf8(local + L"\\VirtualStore" + path.substr(2));
}

std::string LogFolder() {
    const std::wstring local = ShellFolder(CSIDL_LOCAL_APPDATA);
    if (local.empty()) return std::string();
    const std::string folder = JoinFolder(Utf8(local), "Kelvra");
    return MakeDirectory(folder) ? folder : std::string();
}

}  // namespace platform
