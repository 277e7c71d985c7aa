// Folder-level services of the update run: free space and the program's own path.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Free bytes available to the calling user on the drive that holds folder
// (respecting quotas). False when it cannot be read.
bool FreeBytesAvailable(const std::string& folder, uint64_t* bytes);

// The full path of the running program's own file.
std::string ModulePath();

}  // namespace platform
