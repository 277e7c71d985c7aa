// The two start-up guards: only one updater at a time, and none while the
// game runs. Windows: a named mutex, and the game's window (class "GAME",
// title "Kelvra"). POSIX: a lock on a file in the temporary folder, and a
// process named game.exe (as the game runs under Wine).
#pragma once

#include <string>

#include "platform/native_handle.h"

namespace platform {

class SingleInstanceGuard {
  public:
    SingleInstanceGuard() = default;
    ~SingleInstanceGuard();  // releases the name (the process's end does too)
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // False when another process holds the name already.
    bool Acquire(const std::string& name);

  private:
    NativeHandle m_handle = kNoHandle;  // the mutex (Windows), the locked file (POSIX)
};

bool IsGameRunning();

}  // namespace platform
