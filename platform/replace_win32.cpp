#include <windows.h>

#include <string>
#include <vector>

#include "platform/fault/fault.h"
#include "platform/fs.h"
#include "platform/game_folder.h"
#include "platform/patience.h"
#include "platform/remembered_answers.h"
#include "platform/replace.h"
#include "platform/wide_win32.h"

namespace platform {
namespace {

// The rename with POSIX semantics of Windows 10 (1607) and later, spelled out:
// the SDK names it only for builds aimed at Windows 10, and this one runs on 7.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;
constexpr DWORD kRenameIgnoreReadOnlyAttribute = 0x40;

struct RenameInfoEx {
    DWORD Flags;
    HANDLE RootDirectory;
    DWORD FileNameLength;
    WCHAR FileName[1];
};

// What a system without the POSIX-semantics rename answers: an unknown
// information class or flag (before Windows 10, Wine), or a file system that
// has no such rename (FAT, many network shares).
bool IsUnsupported(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED;
}

// Renames from over to with POSIX semantics: the new file takes the name even
// while others hold the old one open (with delete sharing, as scanners and
// indexers open files), where the plain rename is refused until they let go;
// their handles go on reading the old file. A read-only target is replaced as
// well. *unsupported says that the system has no such rename, and the plain
// one is to be used.
bool RenameWithPosixSemantics(const std::string& from, const std::string& to, bool* unsupported) {
    *unsupported = false;
    if (const int faked = FakedFailure(FakeCall::kPosixRename, to)) {
        *unsupported = IsUnsupported(static_cast<DWORD>(faked));
        ::SetLastError(static_cast<DWORD>(faked));
        return false;
    }
    HANDLE h = ::CreateFileW(WidePath(from).c_str(), DELETE | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const std::wstring target = WidePath(to);
    std::vector<unsigned char> buffer(sizeof(RenameInfoEx) + target.size() * sizeof(WCHAR));
    auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
    info->Flags = kRenameReplaceIfExists | kRenamePosixSemantics | kRenameIgnoreReadOnlyAttribute;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(WCHAR));
    target.copy(info->FileName, target.size());
    const BOOL renamed =
        ::SetFileInformationByHandle(h, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size()));
    const DWORD error = ::GetLastError();
    ::CloseHandle(h);
    if (renamed) return true;
    *unsupported = IsUnsupported(error);
    ::SetLastError(error);
    return false;
}

// The volume's part of path ("C:", "\\server\share"), ASCII letters folded,
// or "" when the text does not tell it. The bytes compared are ASCII in UTF-8
// as well. A folder mounted from another file system inside a drive counts as
// the drive: at worst the drive's renames then take the plain way, which
// waits out a held target instead of replacing it.
std::string VolumeOf(const std::string& path) {
    if (path.size() >= 2 && path[1] == ':') return FoldAsciiCase(path.substr(0, 2));
    if (path.compare(0, 2, "\\\\") == 0 && path.compare(0, 4, "\\\\?\\") != 0) {
        const size_t server = path.find('\\', 2);
        const size_t share = server == std::string::npos ? server : path.find('\\', server + 1);
        return FoldAsciiCase(path.substr(0, share));
    }
    return std::string();
}

// The volumes whose file system has refused the rename with POSIX semantics:
// asked once per run, not once per file. The try opens the file once more, a
// tenth of a millisecond under Wine, which has no such rename at all. A path
// whose volume cannot be told from its text is tried every time.
RememberedAnswers& NoPosixRename() {
    static RememberedAnswers volumes;
    return volumes;
}

// One try at the rename: with POSIX semantics where the system has them, else
// the plain rename over the target.
bool RenameOnce(const std::string& from, const std::string& to) {
    // A faked answer is the test's, not the volume's: neither remembered nor
    // taken from what the volume answered before.
    const std::string volume = FakesSet() ? std::string() : VolumeOf(to);
    bool unsupported = NoPosixRename().Has(volume);
    if (!unsupported) {
        if (RenameWithPosixSemantics(from, to, &unsupported)) return true;
        if (!unsupported) return false;
        NoPosixRename().Note(volume);
    }
    if (const int faked = FakedFailure(FakeCall::kRename, to)) {
        ::SetLastError(static_cast<DWORD>(faked));
        return false;
    }
    return RenameOver(from, to);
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
    Patience patience;
    ClearReadOnly(to);
    for (;;) {
        if (RenameOnce(from, to)) return true;
        const DWORD error = ::GetLastError();
        if (IsHeldByAnother(static_cast<int>(error)) && IsRunningProgram(to) &&
            ReplaceRunningProgram(from, to))
            return true;
        // A folder of the target's name is refused with "access denied" too,
        // and never lets go.
        if (!IsHeldByAnother(static_cast<int>(error)) || IsDirectory(to) || !patience.WaitAgain()) {
            ::SetLastError(error);
            return false;
        }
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
