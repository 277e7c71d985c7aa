// Folder-level services on Windows.
#include <windows.h>

#include <vector>

#include "platform/fs.h"
#include "platform/wide_win32.h"

namespace platform {

bool FreeBytesAvailable(const std::string& folder, uint64_t* bytes) {
    ULARGE_INTEGER available;
    ULARGE_INTEGER total;
    // The bytes available to this user: quotas count, unlike the drive's plain free space.
    const std::wstring wide = Wide(folder);
    if (!::GetDiskFreeSpaceExW(folder.empty() ? nullptr : wide.c_str(), &available, &total,
                               nullptr)) {
        return false;
    }
    *bytes = available.QuadPart;
    return true;
}

std::string ModulePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::string();
        // A full buffer means the path may have been cut short.
        if (n < buffer.size()) return Utf8(buffer.data(), n);
        if (buffer.size() >= 32768) return std::string();
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace platform
