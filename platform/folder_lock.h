// One updater per game folder, whoever starts it: an exclusive lock on a file
// inside the folder itself, held for the whole run. Unlike the start-up guard
// (a name in the user's session or temporary folder) it also stops a second
// run by another user, from another session or with another TMPDIR.
// POSIX: flock; Windows: LockFileEx. The lock goes with the process, however
// it ends.
//
// The lock file stays in the folder after the run: removing it would race (a
// second run that opened the old file just before the removal could lock it
// while a third run locks a new file of the same name). It is empty.
#pragma once

#include <string>

#include "platform/native_handle.h"

namespace platform {

// The lock file's name in the game folder.
inline constexpr const char* kFolderLockName = "KelvraUpdate.lock";

class FolderLock {
  public:
    FolderLock() = default;
    ~FolderLock();  // releases the lock
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the lock of folder without waiting. False when another process
    // (or another FolderLock) holds it, and also when the lock file cannot be
    // opened at all (a lock that cannot be taken must not let a second run
    // through); HeldElsewhere() tells the two apart. True again when this
    // object holds the lock already.
    bool Acquire(const std::string& folder);
    // The same with the lock file's path given (the game folder's door has
    // matched its name). Only a regular file is taken, never through a link,
    // and the open never waits: a FIFO planted by another user under the
    // lock's name is refused instead of hanging the run.
    bool AcquireAt(const std::string& lockPath);
    void Release();
    bool IsHeld() const;
    // After a failed Acquire: true when another holder has the lock, false
    // when the lock file could not be opened or locked for another reason.
    bool HeldElsewhere() const { return m_heldElsewhere; }
    // The OS error of the failed Acquire.
    int LastErrorCode() const { return m_lastError; }

  private:
    NativeHandle m_handle = kNoHandle;
    bool m_heldElsewhere = false;
    int m_lastError = 0;
};

// The lock file's path for folder.
std::string FolderLockPath(const std::string& folder);

}  // namespace platform
