#include "tools/common/pack_path.h"

#ifdef _WIN32
#include <windows.h>
// <shellapi.h> after <windows.h>: it needs its types.
#include <shellapi.h>
#undef OemToAnsi
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "platform/codepage.h"

namespace fs = std::filesystem;

namespace pack {

#ifdef _WIN32

namespace {

std::string FromU8(const std::u8string& s) {
    return std::string(s.begin(), s.end());
}

bool Utf8Of(const fs::path& path, std::string* utf8) {
    try {
        *utf8 = FromU8(path.u8string());
        return true;
    } catch (const std::system_error&) {
        return false;  // UTF-16 that is no text (a lone surrogate)
    }
}

}  // namespace

// platform/ takes UTF-8 paths on Windows as well and opens files with the wide
// functions, so every name reaches the file it names on any system locale.
unsigned PathCodePage() {
    return 65001;
}

fs::path FsPath(const std::string& narrow) {
    std::string utf8;
    if (platform::CodePageToUtf8(narrow, PathCodePage(), &utf8)) {
        return fs::path(std::u8string(utf8.begin(), utf8.end()));
    }
    // Only our own conversions make narrow paths, so this is a byte sequence
    // the code page does not define; U+FFFD names no file anyone made.
    std::u8string replaced;
    for (unsigned char c : narrow) {
        if (c < 0x80) {
            replaced += static_cast<char8_t>(c);
        } else {
            replaced += u8"\uFFFD";
        }
    }
    return fs::path(replaced);
}

bool NarrowPath(const fs::path& path, std::string* narrow) {
    std::string utf8;
    return Utf8Of(path, &utf8) && Utf8ToNarrow(utf8, narrow);
}

std::string ShownPath(const fs::path& path) {
    std::string utf8;
    if (!Utf8Of(path, &utf8)) return "(a path that is no text)";
    return ShownUtf8(utf8);
}

bool Utf8ToNarrow(const std::string& utf8, std::string* narrow) {
    return platform::Utf8ToCodePage(utf8, PathCodePage(), narrow);
}

std::string NarrowToUtf8(const std::string& narrow) {
    std::string utf8;
    return platform::CodePageToUtf8(narrow, PathCodePage(), &utf8) ? utf8 : narrow;
}

bool ProgramArguments(int argc, char** argv, std::vector<std::string>* args, std::string* error) {
    args->clear();
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        for (int i = 1; i < argc; ++i) args->emplace_back(argv[i]);
        return true;
    }
    bool ok = true;
    for (int i = 1; i < count && ok; ++i) {
        const fs::path arg(wide[i]);
        std::string narrow;
        if (NarrowPath(arg, &narrow)) {
            args->push_back(std::move(narrow));
        } else {
            *error = "argument " + std::to_string(i) + " '" + ShownPath(arg) +
                     "': " + NotInPathCodePage();
            ok = false;
        }
    }
    ::LocalFree(wide);
    return ok;
}

#else

unsigned PathCodePage() {
    return 65001;
}

fs::path FsPath(const std::string& narrow) {
    return fs::path(narrow);
}

bool NarrowPath(const fs::path& path, std::string* narrow) {
    *narrow = path.string();
    return true;
}

std::string ShownPath(const fs::path& path) {
    return ShownUtf8(path.string());
}

bool Utf8ToNarrow(const std::string& utf8, std::string* narrow) {
    *narrow = utf8;
    return true;
}

std::string NarrowToUtf8(const std::string& narrow) {
    return narrow;
}

bool ProgramArguments(int argc, char** argv, std::vector<std::string>* args, std::string*) {
    args->assign(argv + std::min(argc, 1), argv + argc);
    return true;
}

#endif

namespace {

// The code point of the UTF-8 sequence at text[at] and its length; 0 when
// the bytes there are no character (stray, cut short, overlong, surrogate).
size_t DecodeAt(const std::string& text, size_t at, uint32_t* codePoint) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    uint32_t value = 0, least = 0;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead < 0xE0) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[at + i]);
        if ((c & 0xC0) != 0x80) return 0;
        value = value << 6 | (c & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) return 0;
    *codePoint = value;
    return length;
}

// Whether the output shows the character as itself.
#ifdef _WIN32
// What a Windows console or log shows: text in the system's ANSI code page
// (paths themselves are UTF-8 inside and reach files through the wide
// functions, so a name the code page lacks still works; it is only shown
// escaped).
unsigned DisplayCodePage() {
    return ::GetACP();
}
#endif

bool Showable(const std::string& character) {
#ifdef _WIN32
    std::string narrow;
    return platform::Utf8ToCodePage(character, DisplayCodePage(), &narrow);
#else
    (void)character;
    return true;
#endif
}

}  // namespace

std::string ShownUtf8(const std::string& utf8) {
    std::string shown;
    char escaped[16];
    for (size_t i = 0; i < utf8.size();) {
        uint32_t c = 0;
        const size_t n = DecodeAt(utf8, i, &c);
        if (n == 0) {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(utf8[i]));
            shown += escaped;
            ++i;
            continue;
        }
        const std::string character = utf8.substr(i, n);
        i += n;
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
            shown += escaped;
        } else if ((c >= 0x80 && c < 0xA0) || !Showable(character)) {
            std::snprintf(escaped, sizeof escaped, "\\u{%04X}", static_cast<unsigned>(c));
            shown += escaped;
#ifdef _WIN32
        } else if (c == '/') {
            shown += '\\';
#endif
        } else {
            shown += character;
        }
    }
#ifdef _WIN32
    std::string narrow;
    // Every character left is one the display code page holds.
    platform::Utf8ToCodePage(shown, DisplayCodePage(), &narrow);
    return narrow;
#else
    return shown;
#endif
}

std::string Shown(const std::string& narrow) {
    return ShownUtf8(NarrowToUtf8(narrow));
}

std::string NotInPathCodePage() {
    return "holds characters that the system's code page " + std::to_string(PathCodePage()) +
           " cannot hold, so no path in it names this file (run where the system locale's code "
           "page holds them, 936 for Chinese names, or rename it)";
}

}  // namespace pack
