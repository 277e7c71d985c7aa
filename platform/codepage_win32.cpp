#include <windows.h>
// winuser.h names a function of its own OemToAnsi.
#undef OemToAnsi

#include <cwchar>
#include <string>

#include "platform/codepage.h"

namespace platform {

// The code page of the names in the packages and the data archive: 936 on
// every Windows, whatever the system's own ANSI code page (a Western Windows
// runs 1252, where GBK bytes read as other letters). KELVRA_CODEPAGE names
// another, as on POSIX.
unsigned ActiveCodePage() {
    static const unsigned codePage = [] {
        wchar_t text[16] = {};
        const DWORD n = ::GetEnvironmentVariableW(L"KELVRA_CODEPAGE", text, 16);
        if (n == 0 || n >= 16) return 936u;
        const unsigned value = static_cast<unsigned>(std::wcstoul(text, nullptr, 10));
        return value != 0 ? value : 936u;
    }();
    return codePage;
}

bool Utf8ToCodePage(const std::string& utf8, unsigned codePage, std::string* out) {
    if (utf8.empty()) {
        out->clear();
        return true;
    }
    int wide = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                     static_cast<int>(utf8.size()), nullptr, 0);
    if (wide <= 0) return false;
    std::wstring w(static_cast<size_t>(wide), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), wide);
    BOOL lossy = FALSE;
    BOOL* lossyFlag = codePage == CP_UTF8 ? nullptr : &lossy;
    // Without it, a letter the code page lacks becomes a look-alike ("ā" -> "a")
    // without counting as lossy: another name, silently.
    const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int n = ::WideCharToMultiByte(codePage, flags, w.data(), wide, nullptr, 0, nullptr, lossyFlag);
    if (n <= 0 || lossy) return false;
    std::string result(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(codePage, flags, w.data(), wide, result.data(), n, nullptr, lossyFlag);
    if (lossy) return false;
    *out = std::move(result);
    return true;
}

bool CodePageToUtf8(const std::string& bytes, unsigned codePage, std::string* out) {
    if (bytes.empty()) {
        out->clear();
        return true;
    }
    int wide = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(),
                                     static_cast<int>(bytes.size()), nullptr, 0);
    if (wide <= 0) return false;
    std::wstring w(static_cast<size_t>(wide), L'\0');
    ::MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), w.data(),
                          wide);
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, result.data(), n, nullptr, nullptr);
    *out = std::move(result);
    return true;
}

// The packages' names are in the archive's code page already; the system's
// OEM and ANSI code pages (437 and 1252 on a Western Windows) say nothing
// about them, and converting between them turned 说明.txt into another name.
std::string OemToAnsi(const std::string& bytes) {
    return bytes;
}

}  // namespace platform
