// The progress dialog: a status line, the step counter, a progress bar and
// the Cancel button. It starts the one worker thread when it opens and is the
// run's front end; every call the run makes comes from the worker and
// reaches the controls as messages sent to the dialog's thread, which the
// modal loop (and StopWorker's loop while it waits) keeps serving. The bar
// counts steps in StepProgress::kStepParts parts each, so it moves within a
// step and stands at step i's place exactly when step i ends; the taskbar
// button shows the same.
#pragma once

#include <windows.h>

#include <memory>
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
};

}  // namespace kelvra::win32
