#include <windows.h>

#include "platform/interrupt.h"

namespace platform {
namespace {

void (*g_cleanup)() = nullptr;

// Windows runs the handler on a thread of its own.
BOOL WINAPI OnControl(DWORD) {
    if (g_cleanup != nullptr) g_cleanup();
    ::ExitProcess(STATUS_CONTROL_C_EXIT);
    return TRUE;
}

}  // namespace

void EndOnInterrupt(void (*cleanup)()) {
    g_cleanup = cleanup;
    ::SetConsoleCtrlHandler(OnControl, TRUE);
}

bool ProcessRuns(unsigned long process) {
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process));
    if (h == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool runs = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    ::CloseHandle(h);
    return runs;
}

}  // namespace platform
