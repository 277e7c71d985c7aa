#include <windows.h>

#include "platform/fs.h"
#include "platform/replace.h"
#include "platform/wide_win32.h"

namespace platform {
namespace {

// A virus scanner opens a file right after it was written, a launcher may
// hold the game's program: both let go within moments.
constexpr DWORD kPatienceMs = 2000;
constexpr DWORD kFirstPauseMs = 10;

bool IsHeldByAnother(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_LOCK_VIOLATION;
}

// Windows refuses to replace a read-only file (Wine does not): an installer
// clears the attribute of a file it replaces first, and so do we. The new
// file brings the attributes it should have.
void ClearReadOnly(const std::string& path) {
    const std::wstring wide = WidePath(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        ::SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
}

std::string& OwnProgramFile() {
    static std::string path;
    return path;
}

bool SamePath(const std::string& a, const std::string& b) {
    return !b.empty() && ::CompareStringOrdinal(WidePath(a).c_str(), -1, WidePath(b).c_str(), -1,
                                                TRUE) == CSTR_EQUAL;
}

// The running program, or the updater file the run reads its packages from.
bool IsRunningProgram(const std::string& path) {
    return SamePath(path, ModulePath()) || SamePath(path, OwnProgramFile());
}

// The running program's own file cannot be replaced, but it can be renamed:
// as self-updating programs do, it goes aside under a temporary name (removed
// by the next run, see RemoveLeftoverTemporaries) and the new file takes its
// place.
bool ReplaceRunningProgram(const std::string& from, const std::string& to) {
    const std::string aside = TemporaryPathBeside(to);
    if (!RenameOver(to, aside)) return false;
    if (RenameOver(from, to)) return true;
    const DWORD error = ::GetLastError();
    RenameOver(aside, to);
    ::SetLastError(error);
    return false;
}

}  // namespace

void SetOwnProgramFile(const std::string& path) {
    OwnProgramFile() = path;
}

bool RenameOverPatiently(const std::string& from, const std::string& to) {
    DWORD waited = 0;
    DWORD pause = kFirstPauseMs;
    ClearReadOnly(to);
    for (;;) {
        if (RenameOver(from, to)) return true;
        DWORD error = ::GetLastError();
        if (IsHeldByAnother(error) && IsRunningProgram(to) && ReplaceRunningProgram(from, to))
            return true;
        // A folder of the target's name is refused with "access denied" too,
        // and never lets go.
        if (!IsHeldByAnother(error) || waited >= kPatienceMs || IsDirectory(to)) {
            ::SetLastError(error);
            return false;
        }
        DWORD next = pause < kPatienceMs - waited ? pause : kPatienceMs - waited;
        ::Sleep(next);
        waited += next;
        pause *= 2;
    }
}

// Windows has no folder sync to refuse: MoveFileEx with write-through makes
// the rename durable itself.
bool IsFolderSyncUnsupported(int) {
    return false;
}

}  // namespace platform

namespace platform {

// The walk holds every folder of the path open without delete sharing, so none
// of them can be renamed away or swapped for a junction while it is held: the
// path leads where the walk went.
bool Replacement::OpenIn(const FolderWalk&, const std::string&, unsigned extraFlags) {
    return m_file.Open(m_temporary, kWrite | kCreate | kExclusive | kNoFollow | extraFlags);
}

bool Replacement::RenameInFolder() {
    return RenameOverPatiently(m_temporary, m_target);
}

void Replacement::RemoveInFolder() {
    RemoveFile(m_temporary);
}

}  // namespace platform
