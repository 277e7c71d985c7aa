// The start-up guards on Windows: a named mutex that the first updater holds
// for its lifetime, and the game's main window.
#include <windows.h>

#include "platform/instance.h"

namespace platform {

SingleInstanceGuard::~SingleInstanceGuard() {
    if (m_handle != kNoHandle) {
        ::ReleaseMutex(reinterpret_cast<HANDLE>(m_handle));
        ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    }
}

bool SingleInstanceGuard::Acquire(const std::string& name) {
    if (m_handle != kNoHandle) return true;
    HANDLE mutex = ::CreateMutexA(nullptr, TRUE, name.c_str());
    // No handle at all (for instance access denied: the name belongs to an
    // updater of another user) counts as taken too.
    if (mutex == nullptr) return false;
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return false;
    }
    m_handle = reinterpret_cast<NativeHandle>(mutex);
    return true;
}

bool IsGameRunning() {
    return ::FindWindowA("GAME", "Kelvra") != nullptr;
}

}  // namespace platform
