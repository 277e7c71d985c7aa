#include "app/win32/updater_dlg.h"

#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>

#include "app/win32/wide_text.h"
#include "base/strings.h"
#include "platform/fs.h"
#include "res/resource.h"

namespace kelvra::win32 {
namespace {

constexpr int kParts = static_cast<int>(StepProgress::kStepParts);

// From the worker to the dialog's thread, which alone touches the controls
// and the taskbar's COM object: show the pending view. Posted, and sent only
// before the worker's own windows.
constexpr UINT kMsgShowPending = WM_APP + 1;
// Posted by the worker as it ends after a failure.
constexpr UINT kMsgRunFailed = WM_APP + 3;

// COM for the folder browser, on the thread that shows it.
class CComApartment {
  public:
    CComApartment() : m_ok(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~CComApartment() {
        if (m_ok) ::CoUninitialize();
    }
    CComApartment(const CComApartment&) = delete;
    CComApartment& operator=(const CComApartment&) = delete;

  private:
    bool m_ok;
};

}  // namespace

CUpdaterDlg::CUpdaterDlg(UpdateWorkFactory makeWork, HWND parent)
    : CModalDialog(IDD_UPDATER, parent),
      m_hIcon(IDI_UPDATER, ::GetSystemMetrics(SM_CXICON)),
      m_hSmallIcon(IDI_UPDATER, ::GetSystemMetrics(SM_CXSMICON)),
      m_makeWork(makeWork) {}

// Normally the worker has ended before the dialog closed; this covers a
// dialog that ended some other way.
CUpdaterDlg::~CUpdaterDlg() {
    StopWorker();
}

BOOL CUpdaterDlg::OnInitDialog() {
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon.Get()));
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hSmallIcon.Get()));
    CTaskbarProgress::AcceptButtonCreated(m_hWnd);
    ShowRange(0, kParts);
    ShowPos(0);
    ::SetDlgItemTextW(m_hWnd, IDC_STATUS, L"");
    ::SetDlgItemTextW(m_hWnd, IDC_COUNTER, L"");
    ::SetDlgItemTextW(m_hWnd, IDCANCEL, Wide(StringText(IDS_CANCEL)).c_str());
    m_modulePath = platform::ModulePath();

    m_work = m_makeWork(*this, m_cancel, m_modulePath);
    m_hThread.Reset(::CreateThread(nullptr, 0, UpdateThreadProc, this, 0, nullptr));
    return TRUE;
}

DWORD WINAPI CUpdaterDlg::UpdateThreadProc(void* parameter) {
    auto* dialog = static_cast<CUpdaterDlg*>(parameter);
    // The work reports its own failures, running out of memory included.
    dialog->m_work->Run();
    if (dialog->m_work->Failed()) ::PostMessageW(dialog->m_hWnd, kMsgRunFailed, 0, 0);
    return 0;
}

void CUpdaterDlg::StopWorker() {
    if (m_hThread) {
        m_cancel.Set();
        const HANDLE thread = m_hThread.Get();
        for (;;) {
            // The worker may be waiting on a message it sent us (the view
            // shown before its message box): PeekMessage serves those, and
            // posted messages are dispatched as the modal loop would.
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
            DWORD wait = ::MsgWaitForMultipleObjectsEx(1, &thread, INFINITE, QS_ALLINPUT,
                                                       MWMO_INPUTAVAILABLE);
            if (wait == WAIT_OBJECT_0 || wait == WAIT_FAILED) break;
        }
    }
    m_work.reset();
}

void CUpdaterDlg::OnCancel() {
    StopWorker();
    CModalDialog::OnCancel();
}

void CUpdaterDlg::OnClose() {
    StopWorker();
    EndDialog(IDCANCEL);
}

bool CUpdaterDlg::OnPaint() {
    if (!::IsIconic(m_hWnd)) return false;  // the dialog manager paints the rest
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(m_hWnd, &ps);
    ::SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT rect;
    ::GetClientRect(m_hWnd, &rect);
    int x = (rect.right - rect.left - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
    int y = (rect.bottom - rect.top - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
    ::DrawIcon(dc, x, y, m_hIcon.Get());
    ::EndPaint(m_hWnd, &ps);
    return true;
}

void CUpdaterDlg::ShowRange(int low, int high) {
    m_low = low;
    m_high = high;
    ::SendDlgItemMessageW(m_hWnd, IDC_PROGRESS, PBM_SETRANGE32, static_cast<WPARAM>(low), high);
}

void CUpdaterDlg::ShowPos(int pos) {
    ::SendDlgItemMessageW(m_hWnd, IDC_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
    if (m_high > m_low)
        m_taskbar.SetValue(static_cast<uint64_t>(std::max(pos - m_low, 0)),
                           static_cast<uint64_t>(m_high - m_low));
}

INT_PTR CUpdaterDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
    *handled = true;
    if (message == CTaskbarProgress::ButtonCreatedMessage()) {
        m_taskbar.OnButtonCreated(m_hWnd);
        return TRUE;
    }
    switch (message) {
        case kMsgShowPending:
            ShowPending();
            return TRUE;
        case kMsgRunFailed:
            m_taskbar.SetPaused();
            return TRUE;
        case WM_CLOSE:
            OnClose();
            return TRUE;
        case WM_PAINT:
            if (OnPaint()) return TRUE;
            break;
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(m_hIcon.Get());
        case WM_COMMAND:
            // There is no OK button. Enter on the focused Cancel button is
            // Cancel (some dialog managers report it as IDOK, as the button is
            // not the template's default); a stray IDOK otherwise must not end
            // the dialog under the worker.
            if (LOWORD(wParam) == IDOK) {
                if (::GetFocus() == ::GetDlgItem(m_hWnd, IDCANCEL)) OnCancel();
                return TRUE;
            }
            break;
    }
    return CModalDialog::HandleMessage(message, wParam, lParam, handled);
}

template <typename Change>
void CUpdaterDlg::Pend(Change change) {
    std::lock_guard<std::mutex> held(m_pendingMutex);
    change(m_pending);
    if (m_pending.posted) return;
    // A window already gone takes nothing; the next change tries again.
    m_pending.posted = ::PostMessageW(m_hWnd, kMsgShowPending, 0, 0) != FALSE;
}

void CUpdaterDlg::ShowPending() {
    PendingView shown;
    {
        std::lock_guard<std::mutex> held(m_pendingMutex);
        shown = m_pending;
        m_pending.statusChanged = m_pending.counterChanged = false;
        m_pending.rangeChanged = m_pending.posChanged = false;
        m_pending.posted = false;
    }
    if (shown.rangeChanged) ShowRange(shown.low, shown.high);
    if (shown.posChanged) ShowPos(shown.pos);
    if (shown.statusChanged) ::SetDlgItemTextW(m_hWnd, IDC_STATUS, shown.status.c_str());
    if (shown.counterChanged) ::SetDlgItemTextW(m_hWnd, IDC_COUNTER, shown.counter.c_str());
}

void CUpdaterDlg::ShowPendingNow() {
    ::SendMessageW(m_hWnd, kMsgShowPending, 0, 0);
}

void CUpdaterDlg::SetStatusText(const std::string& text) {
    std::wstring wide = Wide(text);
    Pend([&](PendingView& view) {
        view.status = std::move(wide);
        view.statusChanged = true;
    });
}

void CUpdaterDlg::SetCounterText(const std::string& text) {
    std::wstring wide = Wide(text);
    Pend([&](PendingView& view) {
        view.counter = std::move(wide);
        view.counterChanged = true;
    });
}

// The run counts whole steps; the bar counts parts of them. A new range is
// shown before the place pending with it.
void CUpdaterDlg::SetProgressRange(int low, int high) {
    Pend([&](PendingView& view) {
        view.low = low * kParts;
        view.high = high * kParts;
        view.rangeChanged = true;
    });
}

void CUpdaterDlg::SetProgressPos(int pos) {
    Pend([&](PendingView& view) {
        view.pos = pos * kParts;
        view.posChanged = true;
    });
}

void CUpdaterDlg::SetStepProgress(const StepProgress& progress) {
    // Step i lies between the positions of steps i - 1 and i.
    const int pos = (progress.step - 1) * kParts + static_cast<int>(progress.stepPart);
    Pend([&](PendingView& view) {
        view.pos = pos;
        view.posChanged = true;
    });
}

void CUpdaterDlg::ShowMessage(const std::string& text, const char* caption) {
    // The dialog behind the box says what the box is about (done, or why not).
    ShowPendingNow();
    const std::wstring wideCaption = caption != nullptr ? Wide(caption) : std::wstring();
    ::MessageBoxW(m_hWnd, Wide(text).c_str(), caption != nullptr ? wideCaption.c_str() : nullptr,
                  MB_OK);
}

bool CUpdaterDlg::BrowseForFolder(std::string* folder) {
    ShowPendingNow();
    CComApartment com;
    // Wide: a folder whose name the system's ANSI code page cannot hold is
    // taken as it is.
    wchar_t path[MAX_PATH] = {};
    BROWSEINFOW info = {};
    info.hwndOwner = m_hWnd;
    info.pszDisplayName = path;
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderW(&info);
    if (chosen == nullptr) return false;  // cancelled
    bool ok = ::SHGetPathFromIDListW(chosen, path) != FALSE;
    ::CoTaskMemFree(chosen);
    if (ok) *folder = Utf8(path);
    return ok;
}

void CUpdaterDlg::RequestClose() {
    ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

}  // namespace kelvra::win32
