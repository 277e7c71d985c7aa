// What extraction gives a written file besides its bytes: the entry's time and
// attributes; and the folder probe of the extraction path functions.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace platform {

class File;

// Gives path the last-write time `modified` (creation and access time: now).
bool SetFileTimes(const std::string& path, std::time_t modified);
// The same on an open file (written through file, so the name is never looked
// up again).
bool SetFileTimes(File& file, std::time_t modified);

// Applies a ZIP entry's 32-bit external attributes to an extracted file.
// Windows: the attributes Windows lets a program set (read-only, hidden,
// system, archive ...) out of the low bits. POSIX: the Unix mode in the high
// 16 bits (when present) becomes the file's permission bits, and the
// read-only attribute 0x01 removes the write bits.
bool ApplyEntryAttributes(const std::string& path, uint32_t externalAttributes);
bool ApplyEntryAttributes(File& file, uint32_t externalAttributes);
// The same for a folder entry, except that nothing stored ever takes the
// owner's read, write or search permission away from a folder (nor marks it
// read-only): a package that did would lock the player out of the game's own
// folder, and every later update would fail in it.
bool ApplyFolderAttributes(const std::string& path, uint32_t externalAttributes);
// Windows: what those functions give the system for an entry's external
// attributes - only the attributes a program may set (the high 16 bits hold
// a Unix mode, which current Windows would read as cloud-file flags), never
// read-only on a folder, FILE_ATTRIBUTE_NORMAL for none.
uint32_t AttributesToSet(uint32_t externalAttributes, bool folder);

// True when the process can make path its current directory (and it is
// restored afterwards): the test for a drive root or a folder that a name
// search does not find.
bool CanEnterFolder(const std::string& path);

// True when path lies on a drive with removable disks (Windows: the drive
// type of its drive letter). POSIX has no such drives: always false.
bool IsRemovableDrive(const std::string& path);

}  // namespace platform
