#include <windows.h>

#include <algorithm>

#include "platform/fault/fault.h"
#include "platform/game_folder.h"
#include "platform/paths.h"
#include "platform/wide_win32.h"

namespace platform {

EntryKind ProbeEntry(const std::string& path, int* error) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) {
        const DWORD e = ::GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return EntryKind::kMissing;
        *error = static_cast<int>(e);
        return EntryKind::kError;
    }
    const int fakedTag = FakedFailure(FakeCall::kReparseTag, path);
    if (fakedTag != 0) data.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // Only a reparse point that redirects the name is a link; a cloud
        // file or folder not yet downloaded is what it says it is.
        DWORD tag = static_cast<DWORD>(fakedTag);
        if (fakedTag == 0) {
            WIN32_FIND_DATAW found;
            HANDLE h = ::FindFirstFileW(WidePath(path).c_str(), &found);
            if (h == INVALID_HANDLE_VALUE) return EntryKind::kOther;
            ::FindClose(h);
            tag = found.dwReserved0;
        }
        if (IsReparseTagNameSurrogate(tag)) return EntryKind::kOther;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kFolder;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::kOther;
    return EntryKind::kFile;
}

// The system finds a name ignoring case and answers with the spelling on disk.
// A name with a wildcard would match other names, and one with other than
// ASCII letters is matched by the system beyond ASCII case (and Wine answers
// it as it was asked): for those the listing decides, by the archive's rule.
bool FindName(const std::string& folder, const std::string& name, std::string* spelled) {
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && c != '*' && c != '?';
    });
    if (!plain) return false;
    WIN32_FIND_DATAW found;
    HANDLE h = ::FindFirstFileW(WidePath(JoinFolder(folder, name)).c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::FindClose(h);
    *spelled = Utf8(std::wstring(found.cFileName));
    return !spelled->empty();
}

bool ListFolderNames(const std::string& folder, std::vector<std::string>* names, int* error) {
    names->clear();
    WIN32_FIND_DATAW found;
    const std::string pattern = (folder.empty() ? std::string(".") : folder) + "\\*";
    HANDLE h = ::FindFirstFileW(WidePath(pattern).c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
        *error = static_cast<int>(::GetLastError());
        return false;
    }
    do {
        const std::string name = Utf8(std::wstring(found.cFileName));
        if (name != "." && name != "..") names->push_back(name);
    } while (::FindNextFileW(h, &found));
    const DWORD e = ::GetLastError();
    ::FindClose(h);
    if (e != ERROR_NO_MORE_FILES) {
        *error = static_cast<int>(e);
        return false;
    }
    return true;
}

}  // namespace platform
