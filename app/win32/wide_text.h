// Our texts are UTF-8; the window functions that show them take UTF-16, so
// the Chinese texts show whatever the system's ANSI code page is.
#pragma once

#include <string>

namespace kelvra::win32 {

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);

}  // namespace kelvra::win32
