// kelvra-updater.exe: the Windows updater. Its worker runs the update run
// over the packages behind this program's own image.
#include <windows.h>

#include <memory>

#include "app/win32/updater_app.h"
#include "platform/user_folders.h"
#include "update/update_run.h"

namespace {

class CUpdateRunWork : public kelvra::win32::IUpdateWork {
  public:
    CUpdateRunWork(kelvra::IUpdateFrontEnd& frontEnd, const base::CancelSignal& cancel,
                   const std::string& modulePath)
        : m_run(frontEnd, cancel, modulePath) {
        // The log the player and support staff look at (update/run_log.h).
        m_run.SetLogFolder(platform::LogFolder());
    }
    void Run() noexcept override { m_run.RunUpdate(); }
    bool Failed() const override { return m_run.Outcome() == kelvra::RunOutcome::kFailed; }

  private:
    kelvra::CUpdateRun m_run;
};

std::unique_ptr<kelvra::win32::IUpdateWork> MakeUpdateRun(kelvra::IUpdateFrontEnd& frontEnd,
                                                          const base::CancelSignal& cancel,
                                                          const std::string& modulePath) {
    return std::make_unique<CUpdateRunWork>(frontEnd, cancel, modulePath);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    kelvra::win32::CUpdaterApp app(MakeUpdateRun);
    app.InitInstance();
    return 0;
}
