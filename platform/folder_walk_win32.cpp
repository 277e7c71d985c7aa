#include <windows.h>

#include "platform/codepage.h"
#include "platform/folder_walk.h"
#include "platform/paths.h"

namespace platform {

namespace {

// A target folder that does not exist yet is made, level by level at the
// separators of this system (whole ANSI characters).
void MakeBase(const std::string& base) {
    if (base.empty() || ::GetFileAttributesA(base.c_str()) != INVALID_FILE_ATTRIBUTES) return;
    const unsigned codePage = ActiveCodePage();
    const char* begin = base.data();
    const char* end = begin + base.size();
    for (const char* p = begin; p < end;) {
        const size_t n = CharLength(p, end, codePage);
        if (n == 1 && (*p == '\\' || *p == '/') && p != begin)
            ::CreateDirectoryA(std::string(begin, p).c_str(), nullptr);
        p += n;
    }
    ::CreateDirectoryA(base.c_str(), nullptr);
}

}  // namespace

FolderWalk::~FolderWalk() {
    Release();
}

void FolderWalk::Release() {
    for (NativeHandle h : m_held) ::CloseHandle(reinterpret_cast<HANDLE>(h));
    m_held.clear();
}

WalkResult FolderWalk::Enter(const std::string& base, const std::vector<std::string>& names,
                             bool create) {
    Release();
    m_path = base;
    for (const std::string& name : names) m_path = JoinFolder(m_path, name);
    if (create) MakeBase(base);
    std::string path = base;
    for (const std::string& name : names) {
        path = JoinFolder(path, name);
        // Fails when it exists: whether as a folder, a junction or a file is
        // looked at below.
        if (create) ::CreateDirectoryA(path.c_str(), nullptr);
        // The link itself, not its target; without delete sharing, so that the
        // folder cannot be renamed away and replaced while it is held.
        HANDLE h = ::CreateFileA(
            path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) return WalkResult::kBlocked;
        m_held.push_back(reinterpret_cast<NativeHandle>(h));
        BY_HANDLE_FILE_INFORMATION info;
        if (!::GetFileInformationByHandle(h, &info)) return WalkResult::kBlocked;
        // Wine reports a Unix symbolic link as a reparse point only to a look-up
        // by name; while the handle is held the name still means this folder.
        const DWORD byName = ::GetFileAttributesA(path.c_str());
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
            (byName != INVALID_FILE_ATTRIBUTES && (byName & FILE_ATTRIBUTE_REPARSE_POINT)))
            return WalkResult::kLink;
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return WalkResult::kBlocked;
    }
    return WalkResult::kEntered;
}

}  // namespace platform
