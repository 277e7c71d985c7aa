// Text for the wide (UTF-16) functions of Windows. Inside the program every
// path and text is UTF-8, on Windows as on POSIX: names from the packages are
// converted from the archive's code page by us, so a game folder or a file
// name outside the system's ANSI code page (Chinese names on a Western
// Windows) is reached as it is, never as '?'. Only *_win32.cpp files include
// this.
#pragma once

#include <windows.h>

#include <string>

namespace platform {

// UTF-8 to UTF-16; empty when text is not valid UTF-8 (every call then fails
// on the empty name instead of reaching another file).
std::wstring Wide(const std::string& text);
std::string Utf8(const wchar_t* text, size_t length);
inline std::string Utf8(const std::wstring& text) {
    return Utf8(text.data(), text.size());
}
// A path for the wide file functions: '/' read as '\', and a path that comes
// near MAX_PATH made absolute with the "\\?\" prefix, which lifts the limit.
// Game files whose full path is 255 to 259 characters exist (the game reaches
// them), and a temporary name beside one passes 260.
std::wstring WidePath(const std::string& path);

}  // namespace platform
