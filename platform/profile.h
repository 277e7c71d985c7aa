// INI ("profile") files with the semantics the update run relies on: section
// and key compared ignoring ASCII case, an empty default, and a write that
// keeps the rest of the file. On Windows these are the system's private
// profile functions; on POSIX our own reader and writer, which replace the
// file atomically (temporary file, flush, rename).
#pragma once

#include <string>

namespace platform {

// The value, at most maxChars bytes; empty when the file, section or key is
// missing (the empty default).
std::string ReadProfileString(const std::string& path, const std::string& section,
                              const std::string& key, size_t maxChars = 255);
// Writes key=value into section, creating the file, section or key as needed.
// True when the file was written (and, on POSIX, made durable).
bool WriteProfileString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value);

}  // namespace platform
