// The application: the two start-up guards, then the progress dialog, run
// modally on the main thread. The process ends when the dialog has closed.
#pragma once

#include "app/win32/update_work.h"
#include "platform/instance.h"

namespace kelvra::win32 {

class CUpdaterApp {
  public:
    explicit CUpdaterApp(UpdateWorkFactory makeWork) : m_makeWork(makeWork) {}

    // The whole start-up. False on every path, as there is nothing to run
    // after the dialog.
    bool InitInstance();

  private:
    UpdateWorkFactory m_makeWork;
    // Held until the process ends, so a second updater sees the name taken.
    platform::SingleInstanceGuard m_instanceGuard;
};

}  // namespace kelvra::win32
