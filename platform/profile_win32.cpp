// INI files on Windows: the system's private-profile functions, whose rules
// (names compared ignoring case, the first section and key win, blanks and
// one pair of quotes stripped) the POSIX side copies - except for a file that
// starts with a UTF-8 byte-order mark, as Notepad writes it: Windows reads the
// mark as part of the first line, so the "[Version]" behind it is no section
// and the game counts as not installed (Wine drops the mark; so does the
// shared reader). Such a file is read and written by the shared reader and
// writer (profile_text.h), the rest by the system, which also reads UTF-16
// files and the ANSI code page as the game's own calls do.
#include <windows.h>
// <windows.h> maps WriteProfileString to the system's win.ini function.
#undef WriteProfileString

#include <vector>

#include "platform/file.h"
#include "platform/patience.h"
#include "platform/profile.h"
#include "platform/profile_text.h"
#include "platform/replace.h"
#include "platform/wide_win32.h"

namespace platform {
namespace {

// A name without any folder is looked for by the profile functions in the
// Windows folder; the callers mean the current folder, as on POSIX.
std::string ProfilePath(const std::string& path) {
    if (path.find_first_of("\\/") == std::string::npos) return ".\\" + path;
    return path;
}

// The profile functions keep written files in a cache; the version record is
// the run's only progress record, so it goes to the disk before we return.
bool FlushProfile(const std::string& path) {
    ::WritePrivateProfileStringW(nullptr, nullptr, nullptr, Wide(path).c_str());
    HANDLE h = ::CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool flushed = ::FlushFileBuffers(h) != 0;
    ::CloseHandle(h);
    return flushed;
}

// The file's bytes when it starts with a UTF-8 byte-order mark: the shared
// reader's case. Reading it first also waits out a scanner's hold on it.
bool ReadMarkedFile(const std::string& path, std::string* text, bool* missing) {
    return ReadProfileFile(path, text, missing) && StartsWithUtf8Bom(*text);
}

// The whole file replaced at once (temporary file, flush, rename).
bool ReplaceWhole(const std::string& path, const std::string& text) {
    Replacement replacement;
    return replacement.Create(path) && replacement.file().Write(text.data(), text.size()) &&
           replacement.Commit();
}

}  // namespace

std::string ReadProfileString(const std::string& path, const std::string& section,
                              const std::string& key, size_t maxChars) {
    std::string text;
    bool missing = false;
    if (ReadMarkedFile(ProfilePath(path), &text, &missing))
        return ProfileValue(text, section, key, maxChars);
    // The size counts the terminator, so maxChars + 1 lets maxChars characters through.
    std::vector<wchar_t> buffer(maxChars + 1, L'\0');
    DWORD n = ::GetPrivateProfileStringW(Wide(section).c_str(), Wide(key).c_str(), L"",
                                         buffer.data(), static_cast<DWORD>(buffer.size()),
                                         Wide(ProfilePath(path)).c_str());
    return Utf8(buffer.data(), n);
}

bool WriteProfileString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value) {
    const std::string file = ProfilePath(path);
    std::string text;
    bool missing = false;
    if (ReadMarkedFile(file, &text, &missing))
        return ReplaceWhole(file, ProfileWithValue(text, section, key, value));
    Patience patience;
    while (!::WritePrivateProfileStringW(Wide(section).c_str(), Wide(key).c_str(),
                                         Wide(value).c_str(), Wide(file).c_str())) {
        const DWORD error = ::GetLastError();
        // A folder in the file's place is refused with "access denied" too.
        if (!IsHeldByAnother(static_cast<int>(error)) || IsDirectory(file) ||
            !patience.WaitAgain()) {
            ::SetLastError(error);
            return false;
        }
    }
    return FlushProfile(file);
}

// Windows has no barrier that makes a prepared file durable with the step's
// other work: the whole write happens at Commit.
ProfileWrite::ProfileWrite() = default;
ProfileWrite::~ProfileWrite() = default;

bool ProfileWrite::Prepare(const std::string& path, const std::string& section,
                           const std::string& key, const std::string& value, StepBarrier*) {
    m_path = path;
    m_section = section;
    m_key = key;
    m_value = value;
    return true;
}

bool ProfileWrite::Commit() {
    return !m_path.empty() && WriteProfileString(m_path, m_section, m_key, m_value);
}

}  // namespace platform
