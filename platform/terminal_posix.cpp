#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace platform {

bool IsTerminal(StdStream stream) {
    int fd = stream == StdStream::kIn    ? STDIN_FILENO
             : stream == StdStream::kOut ? STDOUT_FILENO
                                         : STDERR_FILENO;
    return ::isatty(fd) == 1;
}

int TerminalColumns() {
    struct winsize ws {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

}  // namespace platform
