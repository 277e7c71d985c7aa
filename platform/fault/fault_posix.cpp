#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fault/fault.h"

namespace platform {

int FaultErrorNumber(const std::string& name) {
    struct Named {
        const char* name;
        int number;
    };
    static const Named kErrors[] = {
        {"EINVAL", EINVAL}, {"ENOTSUP", ENOTSUP}, {"EOPNOTSUPP", EOPNOTSUPP}, {"EROFS", EROFS},
        {"EIO", EIO},       {"ENOSPC", ENOSPC},   {"EACCES", EACCES},         {"EBADF", EBADF}};
    for (const Named& e : kErrors) {
        if (name == e.name) return e.number;
    }
    return 0;
}

void KillThisProcess() {
    ::kill(::getpid(), SIGKILL);
    // SIGKILL cannot be caught; this is only reached if the kill was refused.
    ::_exit(137);
}

}  // namespace platform
