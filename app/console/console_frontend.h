// The update run's front end on a terminal. On a terminal the status, the
// counter, the bar and the step's bytes, pace and time left share one line
// that is redrawn in place; otherwise (a pipe, a log file) every whole-step
// change is printed as a plain line, and the progress within a step at most
// once a second. The calls come from the worker thread; the main thread
// prints through Note, so one mutex orders all output.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "app/console/step_rate.h"
#include "update/frontend.h"

namespace console {

class ConsoleFrontEnd : public kelvra::IUpdateFrontEnd {
  public:
    // asking is set while the folder question waits for an answer (the Ctrl-C
    // handler reads it).
    // Seconds on a clock that never goes back.
    using Clock = std::function<double()>;
    // Piped, the progress within a step is printed at most this often.
    static constexpr double kPipedInterval = 1.0;

    ConsoleFrontEnd(bool interactive, std::atomic<bool>& asking, std::FILE* out = stdout,
                    Clock clock = {});

    void SetStatusText(const std::string& text) override;
    void SetCounterText(const std::string& text) override;
    void SetProgressRange(int low, int high) override;
    void SetProgressPos(int pos) override;
    void SetStepProgress(const kelvra::StepProgress& progress) override;
    void ShowMessage(const std::string& text, const char* caption) override;
    // Asks on the terminal; cancelled when standard input is not one, or on an
    // empty answer.
    bool BrowseForFolder(std::string* folder) override;
    void RequestClose() override;
    void ReportDetail(const std::string& text) override;

    // A line from the front end itself (Ctrl-C seen, the final status).
    void Note(const std::string& text);
    // Ends the progress line so that what follows starts on its own line.
    void Finish();

  private:
    void Redraw();
    void BreakLine();
    void PrintLine(const std::string& text);
    std::string Detail() const;

    const bool m_interactive;
    std::FILE* const m_out;
    const Clock m_clock;
    std::mutex m_mutex;
    std::string m_status;
    std::string m_counter;
    int m_low = 0, m_high = 1, m_pos = 0;
    int m_fine = 0;         // the bar in parts of a step (StepProgress::kStepParts)
    bool m_inStep = false;  // a step's progress was reported since its counter
    kelvra::StepProgress m_step;
    StepRate m_rate;
    double m_lastLine = -1e300;  // when the last piped line went out
    bool m_lineOpen = false;     // a progress line is on screen without its line end
    std::atomic<bool>& m_asking;
};

}  // namespace console
