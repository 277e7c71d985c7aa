// The progress dialog: a status line, the step counter, a progress bar and
// the Cancel button. It starts the one worker thread when it opens and is the
// run's front end; every call the run makes comes from the worker. The texts
// and the bar's place are left for the dialog's thread (PendingView) with one
// posted message, which the modal loop (and StopWorker's loop while it
// waits) serves: the worker never waits for the window, where a message sent
// to another thread costs it a few hundred microseconds (more under Wine,
// and as long as the window is busy, while the player drags it). The bar
// counts steps in StepProgress::kStepParts parts each, so it moves within a
// step and stands at step i's place exactly when step i ends; the taskbar
// button shows the same.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>

#include "app/win32/modal_dialog.h"
#include "app/win32/taskbar_progress.h"
#include "app/win32/update_work.h"
#include "app/win32/win_handle.h"
#include "base/cancel.h"
#include "update/frontend.h"

namespace kelvra::win32 {

class CUpdaterDlg : public CModalDialog, public IUpdateFrontEnd {
  public:
    explicit CUpdaterDlg(UpdateWorkFactory makeWork, HWND parent = nullptr);
    ~CUpdaterDlg() override;

    // IUpdateFrontEnd, called on the worker thread.
    void SetStatusText(const std::string& text) override;
    void SetCounterText(const std::string& text) override;
    void SetProgressRange(int low, int high) override;
    void SetProgressPos(int pos) override;
    void SetStepProgress(const StepProgress& progress) override;
    void ShowMessage(const std::string& text, const char* caption) override;
    bool BrowseForFolder(std::string* folder) override;
    void RequestClose() override;

    // Signals the worker and waits for it, serving the window meanwhile; then
    // destroys the run (and with it the last data-archive object). Returns at
    // once when the worker has ended already.
    void StopWorker();

  protected:
    BOOL OnInitDialog() override;
    void OnCancel() override;
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) override;

  private:
    // What the worker asked the controls to show and the dialog's thread has
    // not shown yet; only the latest of each counts.
    struct PendingView {
        std::wstring status, counter;
        int low = 0, high = 0, pos = 0;
        bool statusChanged = false, counterChanged = false, rangeChanged = false,
             posChanged = false;
        bool posted = false;  // a kMsgShowPending is on its way
    };
    // On the worker: changes the pending view and posts one message for all
    // changes until the dialog's thread takes them.
    template <typename Change>
    void Pend(Change change);
    // On the dialog's thread: shows what is pending.
    void ShowPending();
    // On the worker, before it opens a window of its own over the dialog: the
    // dialog shows everything asked of it so far.
    void ShowPendingNow();

    void OnClose();
    bool OnPaint();
    // On the dialog's thread: the bar and the taskbar button, in parts.
    void ShowRange(int low, int high);
    void ShowPos(int pos);
    static DWORD WINAPI UpdateThreadProc(void* parameter);

    // Declaration order is destruction order in reverse: the worker's handle
    // and the run go before the cancel signal that the run refers to.
    base::CancelSignal m_cancel;
    CIcon m_hIcon;
    CIcon m_hSmallIcon;
    std::string m_modulePath;
    UpdateWorkFactory m_makeWork;
    std::unique_ptr<IUpdateWork> m_work;
    CHandle m_hThread;
    CTaskbarProgress m_taskbar;
    int m_low = 0, m_high = 0;  // the bar's range in parts, kept for the taskbar
    std::mutex m_pendingMutex;
    PendingView m_pending;
};

}  // namespace kelvra::win32
