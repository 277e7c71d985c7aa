// INI files on Windows. Reading is the system's private-profile functions, as
// the game's own calls read, which also read UTF-16 files and the ANSI code
// page - except for a file that starts with a UTF-8 byte-order mark, as
// Notepad writes it: Windows reads the mark as part of the first line, so the
// "[Version]" behind it is no section and the game counts as not installed
// (Wine drops the mark; so does the shared reader). Such a file is read by the
// shared reader (profile_text.h), whose rules copy the system's.
//
// Writing is the shared writer's, as on POSIX: the new file is written beside
// the old one and renamed over it, so a power cut or a kill leaves the old
// Version.ini or the new one. The system's writer truncates the file and
// writes it again in place: a cut between the two left an empty record, and
// the game counted as not installed. Only a UTF-16 file, which the shared
// writer cannot edit, is still written by the system.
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

// The file's bytes when it starts with a UTF-8 byte-order mark: the shared
// reader's case. Reading it first also waits out a scanner's hold on it.
bool ReadMarkedFile(const std::string& path, std::string* text, bool* missing) {
    return ReadProfileFile(path, text, missing) && StartsWithUtf8Bom(*text);
}

bool StartsWithUtf16Bom(const std::string& text) {
    return text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 2, "\xFE\xFF") == 0;
}

// The system's writer, for a UTF-16 file. It keeps written files in a cache;
// the version record is the run's only progress record, so it goes to the
// disk before we return.
bool WriteBySystem(const std::string& path, const std::string& section, const std::string& key,
                   const std::string& value) {
    Patience patience;
    while (!::WritePrivateProfileStringW(Wide(section).c_str(), Wide(key).c_str(),
                                         Wide(value).c_str(), Wide(path).c_str())) {
        const DWORD error = ::GetLastError();
        // A folder in the file's place is refused with "access denied" too.
        if (!IsHeldByAnother(static_cast<int>(error)) || IsDirectory(path) ||
            !patience.WaitAgain()) {
            ::SetLastError(error);
            return false;
        }
    }
    ::WritePrivateProfileStringW(nullptr, nullptr, nullptr, Wide(path).c_str());
    HANDLE h = ::CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool flushed = ::FlushFileBuffers(h) != 0;
    ::CloseHandle(h);
    return flushed;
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
    ProfileWrite write;
    return write.Prepare(path, section, key, value) && write.Commit();
}

ProfileWrite::ProfileWrite() = default;
ProfileWrite::~ProfileWrite() = default;

bool ProfileWrite::Prepare(const std::string& path, const std::string& section,
                           const std::string& key, const std::string& value, StepBarrier* barrier) {
    m_path = ProfilePath(path);
    m_section = section;
    m_key = key;
    m_value = value;
    m_replacement.reset();
    std::string text;
    bool missing = false;
    if (!ReadProfileFile(m_path, &text, &missing) && !missing) return false;
    if (StartsWithUtf16Bom(text)) return true;  // the system writes it at Commit
    // A new file gets Windows' line ends.
    const std::string out = ProfileWithValue(text, section, key, value, "\r\n");
    m_replacement = std::make_unique<Replacement>();
    if (!m_replacement->Create(m_path) || !m_replacement->file().Write(out.data(), out.size())) {
        const int error = m_replacement->file().IsOpen() ? m_replacement->file().LastErrorCode()
                                                         : m_replacement->LastErrorCode();
        m_replacement.reset();
        ::SetLastError(static_cast<DWORD>(error));
        return false;
    }
    m_replacement->FlushAt(barrier);
    return m_replacement->FinishWriting();
}

bool ProfileWrite::Commit() {
    if (m_replacement) return m_replacement->Commit();
    return !m_path.empty() && WriteBySystem(m_path, m_section, m_key, m_value);
}

}  // namespace platform
