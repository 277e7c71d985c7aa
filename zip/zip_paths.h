// The path functions of entry extraction. Texts are bytes of the active ANSI
// code page; every step walks whole characters, so the second byte of a
// double-byte character is never taken for a '\'. Both '\' and '/' separate.
#pragma once

#include <string>
#include <vector>

namespace kelvra {

// Drive and folder part, ending with its separator ("C:\Game\" of "C:\Game\a.txt").
std::string DirectoryOf(const std::string& path);
// Folder part without drive and leading separators, then name and extension.
std::string RelativeEntryPath(const std::string& path);
// Name and extension.
std::string EntryFileName(const std::string& path);
// Removes every trailing separator.
std::string TrimTrailingSeparators(const std::string& path);
// True when a component is a parent-folder reference (".." and the forms Windows
// reads as one), the path starts with a separator, or it holds a ':' (a drive, or
// a stream of another file): a name that could lead out of the target folder.
bool LeavesTargetFolder(const std::string& name);

// Creates every missing folder of path; true when it exists as a folder.
bool CreateFolderPath(const std::string& path);
// -1 a folder, 1 a file, 0 nothing.
int ProbePath(const std::string& path);
bool CanEnterFolder(const std::string& path);

// True when the name holds a zero byte or another control byte (below 0x20):
// the file system would take it only up to the zero, the name checks whole.
bool HasControlByte(const std::string& name);

// An entry's path below the target folder as the file system names it: split
// at its separators by the code page's rules (empty and "." parts dropped),
// each part converted to a name on disk by platform::DiskName. False when a part cannot
// be converted. Only entry names come here, never the target folder.
bool EntryDiskNames(const std::string& relative, std::vector<std::string>* names);

}  // namespace kelvra
