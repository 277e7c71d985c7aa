#include <windows.h>

#include "platform/fault/fault.h"

namespace platform {

// The Windows points set their own errors; the names are POSIX's.
int FaultErrorNumber(const std::string&) {
    return 0;
}

void KillThisProcess() {
    // The exit status a POSIX shell shows for a process killed by SIGKILL.
    ::TerminateProcess(::GetCurrentProcess(), 137);
    ::ExitProcess(137);
}

}  // namespace platform
