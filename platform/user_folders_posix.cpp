#include <cstdlib>

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/user_folders.h"

namespace platform {

// POSIX has no virtualized writes.
std::string VirtualStoreFolder(const std::string&) {
    return std::string();
}

// The XDG base directories' place for state that outlives a run, such as logs.
std::string LogFolder() {
    std::string state;
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        state = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') return std::string();
        state = JoinFolder(JoinFolder(home, ".local"), "state");
        MakeDirectory(JoinFolder(home, ".local"));
    }
    MakeDirectory(state);
    const std::string folder = JoinFolder(state, "kelvra");
    return MakeDirectory(folder) ? folder : std::string();
}

}  // namespace platform
