// Paths as this system spells them. Names inside the game's packages are bytes
// of the active ANSI code page that separate folders with '\' (or '/'); these
// functions turn them into what the file functions of the OS take.
#pragma once

#include <string>

namespace platform {

// folder and name joined by the system's separator. The folder is a native
// path: only its own trailing separators are dropped (POSIX: '/'; Windows: '\'
// and '/', whole characters of the ANSI code page). An empty folder is the
// current one: the name alone.
std::string JoinFolder(const std::string& folder, const std::string& name);

// A path written with the packages' separators as the OS takes it: POSIX turns
// every '\' separator into '/' (never the second byte of a double-byte
// character); Windows takes it unchanged.
std::string DiskPath(const std::string& path);

// One part of an entry's name as a name on disk. POSIX: UTF-8, as Wine and
// Proton store names; Windows: the ANSI bytes as they are. False when the part
// cannot be converted. Only names from packages come here, never the folder the
// user chose, which is already a name on disk.
bool DiskName(const std::string& part, std::string* name);

}  // namespace platform
