// The INI reader and writer of the update run as text, shared by both
// systems: both write every profile file with it (Windows leaves UTF-16 files
// to its own writer); POSIX reads with it, Windows only the files its own
// profile functions misread (see profile_win32.cpp). It follows
// the Windows private-profile functions: section and key names compared
// ignoring ASCII case and surrounding blanks, the first matching section and
// key win, a value loses its surrounding blanks and one pair of enclosing
// quotes, a UTF-8 byte-order mark in front of the first line is not part of
// it. A write changes only the key's line (or adds the key or the section) and
// keeps every other byte, line endings and the mark included.
#pragma once

#include <string>

namespace platform {

// The value of key in section, at most maxChars bytes; empty when the
// section or key is missing.
std::string ProfileValue(const std::string& text, const std::string& section,
                         const std::string& key, size_t maxChars);
// text with key=value in section, the key or the section added when missing.
// Added lines end as the file's lines do; lineEnd where it has no line end yet
// (a new or empty file, one line).
std::string ProfileWithValue(const std::string& text, const std::string& section,
                             const std::string& key, const std::string& value,
                             const char* lineEnd = "\n");
// True when text starts with a UTF-8 byte-order mark.
bool StartsWithUtf8Bom(const std::string& text);
// The whole file; false when it cannot be read (*missing: it is not there).
// A file inside the game folder: another program's hold is waited out.
bool ReadProfileFile(const std::string& path, std::string* text, bool* missing);

}  // namespace platform
