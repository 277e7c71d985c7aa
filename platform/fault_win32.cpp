#include <windows.h>

#include "platform/fault.h"

namespace platform {

void KillThisProcess() {
    // The exit status a POSIX shell shows for a process killed by SIGKILL.
    ::TerminateProcess(::GetCurrentProcess(), 137);
    ::ExitProcess(137);
}

}  // namespace platform
