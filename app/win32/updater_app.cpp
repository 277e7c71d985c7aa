#include "app/win32/updater_app.h"

#include <windows.h>
// The common controls' header needs <windows.h> first.
#include <commctrl.h>

#include "app/win32/updater_dlg.h"
#include "app/win32/wide_text.h"
#include "base/strings.h"
#include "platform/memory.h"

namespace kelvra::win32 {
namespace {

constexpr const char* kMutexName = "Kelvra Updater";

// The start-up refusals have no window to belong to.
void ShowRefusal(Failure failure) {
    ::MessageBoxW(nullptr, Wide(StatusOf(failure).Text()).c_str(), Wide(kCaption).c_str(), MB_OK);
}

}  // namespace

bool CUpdaterApp::InitInstance() {
    // A second updater is refused first, even while the game runs.
    if (!m_instanceGuard.Acquire(kMutexName)) {
        ShowRefusal(Failure::kAlreadyRunning);
        return false;
    }
    if (platform::IsGameRunning()) {
        ShowRefusal(Failure::kGameRunning);
        return false;
    }
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    platform::KeepHeapBetweenSteps();

    CUpdaterDlg dialog(m_makeWork);
    dialog.DoModal();
    return false;
}

}  // namespace kelvra::win32
