// kelvra-updater-fake.exe: the updater's application and dialog with a
// stand-in for the update run, so the dialog's threading is tested on its own:
// the worker keeps the dialog busy with sent messages (status line, counter,
// progress bar) as fast as it can until it sees the cancel signal. Cancel and
// Close must still end the worker and close the dialog promptly.
#include <windows.h>

#include <memory>
#include <string>

#include "app/win32/updater_app.h"
#include "base/strings.h"

namespace {

class CFloodWork : public kelvra::win32::IUpdateWork {
  public:
    CFloodWork(kelvra::IUpdateFrontEnd& frontEnd, const base::CancelSignal& cancel)
        : m_frontEnd(frontEnd), m_cancel(cancel) {}
    void Run() noexcept override {
        m_frontEnd.SetStatusText(kelvra::StringText(kelvra::IDS_UPDATING));
        m_frontEnd.SetProgressRange(0, 1000);
        for (int i = 0; !m_cancel.IsSet(); i = (i + 1) % 1000) {
            m_frontEnd.SetCounterText(std::to_string(i % 9 + 1) + "/9");
            m_frontEnd.SetProgressPos(i);
        }
        // Slow to stop, like a step that finishes its current buffer.
        ::Sleep(500);
    }

  private:
    kelvra::IUpdateFrontEnd& m_frontEnd;
    const base::CancelSignal& m_cancel;
};

std::unique_ptr<kelvra::win32::IUpdateWork> MakeFlood(kelvra::IUpdateFrontEnd& frontEnd,
                                                      const base::CancelSignal& cancel,
                                                      const std::string&) {
    return std::make_unique<CFloodWork>(frontEnd, cancel);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    kelvra::win32::CUpdaterApp app(MakeFlood);
    app.InitInstance();
    return 0;
}
