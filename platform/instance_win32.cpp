// The start-up guards on Windows: a named mutex that the first updater holds
// for its lifetime, and the game's main window.
#include <windows.h>

#include "platform/instance.h"

namespace platform {

SingleInstanceGuard::~SingleInstanceGuard() {
    if (m_mutex != nullptr) {
        ::ReleaseMutex(static_cast<HANDLE>(m_mutex));
        ::CloseHandle(static_cast<HANDLE>(m_mutex));
    }
}

bool SingleInstanceGuard::Acquire(const std::string& name) {
    if (m_mutex != nullptr) return true;
    HANDLE mutex = ::CreateMutexA(nullptr, TRUE, name.c_str());
    // No handle at all (for instance access denied: the name belongs to an
    // updater of another user) counts as taken too.
    if (mutex == nullptr) return false;
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return false;
    }
    m_mutex = mutex;
    return true;
}

bool IsGameRunning() {
    return ::FindWindowA("GAME", "Kelvra") != nullptr;
}

}  // namespace platform
