// Folders of the current user that the updater writes outside the game folder:
// where Windows keeps a program's virtualized writes, and where the run's log
// goes.
#pragma once

#include <string>

namespace platform {

// UAC file virtualization: a 32-bit program without a manifest, run without
// administrator rights, that writes into Program Files, ProgramData or the
// Windows folder writes into the current user's
// %LOCALAPPDATA%\VirtualStore\<the path without its drive> instead, and from
// then on reads its copy there. The folder of those copies for folder when it
// lies in such a place (they may not exist); "" where it does not, and on
// POSIX.
std::string VirtualStoreFolder(const std::string& folder);

// The folder for the updater's log, made when missing: Windows
// %LOCALAPPDATA%\Kelvra; POSIX $XDG_STATE_HOME/kelvra or
// ~/.local/state/kelvra. "" when there is none.
std::string LogFolder();

}  // namespace platform
