#include <signal.h>
#include <unistd.h>

#include "platform/fault.h"

namespace platform {

void KillThisProcess() {
    ::kill(::getpid(), SIGKILL);
    // SIGKILL cannot be caught; this is only reached if the kill was refused.
    ::_exit(137);
}

}  // namespace platform
