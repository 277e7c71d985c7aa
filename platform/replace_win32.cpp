#include <windows.h>

#include "platform/replace.h"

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

}  // namespace

bool RenameOverPatiently(const std::string& from, const std::string& to) {
    DWORD waited = 0;
    DWORD pause = kFirstPauseMs;
    for (;;) {
        if (RenameOver(from, to)) return true;
        DWORD error = ::GetLastError();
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
