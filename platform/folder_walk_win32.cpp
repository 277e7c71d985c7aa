#include <windows.h>

#include "platform/fault/fault.h"
#include "platform/folder_walk.h"
#include "platform/paths.h"
#include "platform/wide_win32.h"

namespace platform {

namespace {

DWORD AttributesOf(const std::string& path) {
    return ::GetFileAttributesW(WidePath(path).c_str());
}

// A target folder that does not exist yet is made, level by level at the
// separators (UTF-8: a '\\' byte is always one). True when it is there.
bool MakeBase(const std::string& base) {
    if (base.empty() || AttributesOf(base) != INVALID_FILE_ATTRIBUTES) return true;
    for (size_t i = 1; i < base.size(); ++i) {
        if (base[i] == '\\' || base[i] == '/')
            ::CreateDirectoryW(WidePath(base.substr(0, i)).c_str(), nullptr);
    }
    ::CreateDirectoryW(WidePath(base).c_str(), nullptr);
    return AttributesOf(base) != INVALID_FILE_ATTRIBUTES;
}

void CloseHeld(NativeHandle h) {
    ::CloseHandle(reinterpret_cast<HANDLE>(h));
}

}  // namespace

FolderWalk::~FolderWalk() {
    Release();
}

void FolderWalk::Release() {
    for (NativeHandle h : m_held) CloseHeld(h);
    m_held.clear();
    m_heldNames.clear();
    m_base.clear();
    m_baseReady = false;
}

WalkResult FolderWalk::Enter(const std::string& base, const std::vector<std::string>& names,
                             bool create) {
    m_path = base;
    for (const std::string& name : names) m_path = JoinFolder(m_path, name);
    if (base != m_base) {
        Release();
        m_base = base;
    }
    // The held folders were opened without delete sharing: on Windows none of
    // them, nor a folder above them, can have been renamed, removed or replaced
    // by a link since they were checked, so the names they share with this
    // path still lead through them, as a new walk would find. Wine does not
    // hold a folder against renames, so each kept name is looked up again (in
    // the process, no server request) as the walk below looks up a new one; a
    // name that is no longer a plain folder is walked again from there.
    size_t kept = 0;
    std::string path = base;
    while (kept < m_held.size() && kept < names.size() && m_heldNames[kept] == names[kept]) {
        const std::string next = JoinFolder(path, names[kept]);
        const DWORD byName = AttributesOf(next);
        if (byName == INVALID_FILE_ATTRIBUTES || !(byName & FILE_ATTRIBUTE_DIRECTORY) ||
            (byName & FILE_ATTRIBUTE_REPARSE_POINT))
            break;
        path = next;
        ++kept;
    }
    while (m_held.size() > kept) {
        CloseHeld(m_held.back());
        m_held.pop_back();
        m_heldNames.pop_back();
    }
    if (create && !m_baseReady) m_baseReady = MakeBase(base);
    for (size_t i = kept; i < names.size(); ++i) {
        path = JoinFolder(path, names[i]);
        // Fails when it exists: whether as a folder, a junction or a file is
        // looked at below.
        if (create) ::CreateDirectoryW(WidePath(path).c_str(), nullptr);
        // The link itself, not its target; without delete sharing, so that the
        // folder cannot be renamed away and replaced while it is held.
        HANDLE h =
            ::CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) return WalkResult::kBlocked;
        // Attributes only: the full file information also asks for the volume's
        // serial number, which costs Wine a request to its mount manager.
        FILE_ATTRIBUTE_TAG_INFO info;
        const bool known =
            ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) != 0;
        // Wine reports a Unix symbolic link as a reparse point only to a look-up
        // by name; while the handle is held the name still means this folder.
        DWORD byName = AttributesOf(path);
        if (const int tag = FakedFailure(FakeCall::kReparseTag, path)) {
            info.FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
            info.ReparseTag = static_cast<DWORD>(tag);
            byName |= FILE_ATTRIBUTE_REPARSE_POINT;
        }
        WalkResult result = WalkResult::kEntered;
        if (!known) {
            result = WalkResult::kBlocked;
        } else if (((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                    IsReparseTagNameSurrogate(info.ReparseTag)) ||
                   (byName != INVALID_FILE_ATTRIBUTES && (byName & FILE_ATTRIBUTE_REPARSE_POINT) &&
                    !(info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
            result = WalkResult::kLink;
        } else if (!(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            result = WalkResult::kBlocked;
        }
        if (result != WalkResult::kEntered) {
            ::CloseHandle(h);
            return result;
        }
        m_held.push_back(reinterpret_cast<NativeHandle>(h));
        m_heldNames.push_back(names[i]);
    }
    return WalkResult::kEntered;
}

}  // namespace platform
