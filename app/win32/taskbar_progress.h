// The updater's progress on its taskbar button, where the shell offers it
// (ITaskbarList3); elsewhere every call does nothing. Lives on the dialog's
// thread, which owns the COM object. The shell accepts the calls only once it
// has made the button: until then the state is kept and shown when the
// dialog passes that news on (OnButtonCreated).
#pragma once

#include <windows.h>

#include <cstdint>

struct ITaskbarList3;

namespace kelvra::win32 {

class CTaskbarProgress {
  public:
    CTaskbarProgress() = default;
    ~CTaskbarProgress();
    CTaskbarProgress(const CTaskbarProgress&) = delete;
    CTaskbarProgress& operator=(const CTaskbarProgress&) = delete;

    // The shell's message that the button exists (a registered message).
    static UINT ButtonCreatedMessage();
    // Lets that message reach an updater that runs with raised rights.
    static void AcceptButtonCreated(HWND window);

    void OnButtonCreated(HWND window);
    void SetValue(uint64_t done, uint64_t total);
    // After a failure: the bar stays where it stopped, in the paused colour.
    void SetPaused();

  private:
    void Show();

    HWND m_window = nullptr;
    ITaskbarList3* m_list = nullptr;
    bool m_comReady = false;
    uint64_t m_done = 0, m_total = 0;
    bool m_paused = false;
};

}  // namespace kelvra::win32
