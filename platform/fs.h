// Folder-level services: free space, the program's own path, file times and
// attributes of extracted files.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace platform {

// Free bytes available to the calling user on the drive that holds folder
// (respecting quotas). False when it cannot be read.
bool FreeBytesAvailable(const std::string& folder, uint64_t* bytes);

// The full path of the running program's own file.
std::string ModulePath();

// Gives path the last-write time `modified` (creation and access time: now).
bool SetFileTimes(const std::string& path, std::time_t modified);

// Applies a ZIP entry's 32-bit external attributes to an extracted file.
// Windows: SetFileAttributesA with the value as stored. POSIX: the Unix mode
// in the high 16 bits (when present) becomes the file's permission bits, and
// the read-only attribute 0x01 removes the write bits.
bool ApplyEntryAttributes(const std::string& path, uint32_t externalAttributes);

// The folder's current directory tests of the extraction path functions.
bool CanEnterFolder(const std::string& path);

}  // namespace platform
