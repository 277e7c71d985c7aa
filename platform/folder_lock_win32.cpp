#include <windows.h>

#include "platform/file.h"
#include "platform/folder_lock.h"
#include "platform/wide_win32.h"

namespace platform {

FolderLock::~FolderLock() {
    Release();
}

bool FolderLock::IsHeld() const {
    return m_handle != kNoHandle;
}

void FolderLock::Release() {
    if (m_handle != kNoHandle) {
        // Closing the handle ends the lock as well.
        ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
        m_handle = kNoHandle;
    }
}

bool FolderLock::AcquireAt(const std::string& lockPath) {
    if (IsHeld()) return true;
    m_heldElsewhere = false;
    m_lastError = 0;
    const std::wstring path = WidePath(lockPath);
    // Every sharing mode: the lock is the byte range below, not the open, so
    // a second run opens the file and fails on the lock (one clear answer).
    // FILE_FLAG_OPEN_REPARSE_POINT: a link planted under the lock's name is
    // opened itself, never followed to create a file elsewhere.
    HANDLE h =
        ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
        // Another user's lock file that this one may only read.
        h = ::CreateFileW(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) {
        m_lastError = static_cast<int>(::GetLastError());
        return false;
    }
    // Only a file of our own kind is a lock: a folder, a device or a link under
    // the lock's name is refused.
    FILE_ATTRIBUTE_TAG_INFO info;
    if (::GetFileType(h) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) ||
        (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         IsReparseTagNameSurrogate(info.ReparseTag))) {
        m_lastError = kErrorNotRegularFile;
        ::CloseHandle(h);
        return false;
    }
    OVERLAPPED at = {};
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        DWORD error = ::GetLastError();
        m_lastError = static_cast<int>(error);
        m_heldElsewhere = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING;
        ::CloseHandle(h);
        return false;
    }
    m_handle = reinterpret_cast<NativeHandle>(h);
    return true;
}

}  // namespace platform
