#include "app/win32/taskbar_progress.h"

#include <objbase.h>
#include <shobjidl.h>

namespace kelvra::win32 {

CTaskbarProgress::~CTaskbarProgress() {
    if (m_list != nullptr) m_list->Release();
    if (m_comReady) ::CoUninitialize();
}

UINT CTaskbarProgress::ButtonCreatedMessage() {
    static const UINT message = ::RegisterWindowMessageW(L"TaskbarButtonCreated");
    return message;
}

void CTaskbarProgress::AcceptButtonCreated(HWND window) {
    // The shell runs with the user's rights; without this an updater that runs
    // as administrator never hears that its button exists.
    ::ChangeWindowMessageFilterEx(window, ButtonCreatedMessage(), MSGFLT_ALLOW, nullptr);
}

void CTaskbarProgress::OnButtonCreated(HWND window) {
    m_window = window;
    if (m_list == nullptr) {
        // S_FALSE: the thread had COM already; it is still ours to balance.
        if (!m_comReady)
            m_comReady = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        void* list = nullptr;
        if (FAILED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_ITaskbarList3, &list))) {
            return;  // a shell without it: no taskbar progress
        }
        m_list = static_cast<ITaskbarList3*>(list);
        if (FAILED(m_list->HrInit())) {
            m_list->Release();
            m_list = nullptr;
            return;
        }
    }
    Show();
}

void CTaskbarProgress::SetValue(uint64_t done, uint64_t total) {
    m_done = done;
    m_total = total;
    Show();
}

void CTaskbarProgress::SetPaused() {
    m_paused = true;
    Show();
}

void CTaskbarProgress::Show() {
    if (m_list == nullptr || m_window == nullptr) return;
    m_list->SetProgressState(m_window, m_paused ? TBPF_PAUSED : TBPF_NORMAL);
    if (m_total > 0) m_list->SetProgressValue(m_window, m_done, m_total);
}

}  // namespace kelvra::win32
