// What the dialog's worker thread runs. The updater runs the update run
// (CUpdateRun); the tests' stand-in runs a scripted sequence instead, so the
// dialog's threading can be exercised on its own. The dialog makes the work
// in its initialisation, with itself as the front end, and destroys it only
// after the worker has ended.
#pragma once

#include <memory>
#include <string>

#include "base/cancel.h"
#include "update/frontend.h"

namespace kelvra::win32 {

class IUpdateWork {
  public:
    virtual ~IUpdateWork() = default;
    // The worker thread's body. It throws nothing (the update run ends every
    // failure inside itself): an exception would end the process with the
    // installation half updated and no word to the user.
    virtual void Run() noexcept = 0;
    // After Run: whether it ended in a failure (the taskbar then shows it).
    virtual bool Failed() const { return false; }
};

using UpdateWorkFactory = std::unique_ptr<IUpdateWork> (*)(IUpdateFrontEnd& frontEnd,
                                                           const base::CancelSignal& cancel,
                                                           const std::string& modulePath);

}  // namespace kelvra::win32
