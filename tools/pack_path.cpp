#include "tools/pack_path.h"

#ifdef _WIN32
#include <windows.h>
// <shellapi.h> after <windows.h>: it needs its types.
#include <shellapi.h>
#undef OemToAnsi
#endif

#include <algorithm>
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

// Length of the UTF-8 sequence that starts with c (1 for a stray byte).
size_t SequenceLength(unsigned char c) {
    if (c >= 0xF0) return 4;
    if (c >= 0xE0) return 3;
    if (c >= 0xC0) return 2;
    return 1;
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

std::string ShownUtf8(const std::string& utf8) {
    std::string narrow;
    if (Utf8ToNarrow(utf8, &narrow)) return narrow;
    std::string shown;
    for (size_t i = 0; i < utf8.size();) {
        size_t n = std::min(SequenceLength(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
        std::string one;
        shown += Utf8ToNarrow(utf8.substr(i, n), &one) ? one : "?";
        i += n;
    }
    return shown;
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
    return path.string();
}

std::string ShownUtf8(const std::string& utf8) {
    return utf8;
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

std::string NotInPathCodePage() {
    return "holds characters that the system's code page " + std::to_string(PathCodePage()) +
           " cannot hold, so no path in it names this file (run where the system locale's code "
           "page holds them, 936 for Chinese names, or rename it)";
}

}  // namespace pack
