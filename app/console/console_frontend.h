// The update run's front end on a terminal. On a terminal the status, the
// counter and the bar share one line that is redrawn in place; otherwise
// (a pipe, a log file) every change is printed as a plain line. The calls
// come from the worker thread; the main thread prints through Note, so one
// mutex orders all output.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "update/frontend.h"

namespace console {

class ConsoleFrontEnd : public kelvra::IUpdateFrontEnd {
  public:
    // asking is set while the folder question waits for an answer (the Ctrl-C
    // handler reads it).
    ConsoleFrontEnd(bool interactive, std::atomic<bool>& asking);

    void SetStatusText(const std::string& text) override;
    void SetCounterText(const std::string& text) override;
    void SetProgressRange(int low, int high) override;
    void SetProgressPos(int pos) override;
    void ShowMessage(const std::string& text, const char* caption) override;
    // Asks on the terminal; cancelled when standard input is not one, or on an
    // empty answer.
    bool BrowseForFolder(std::string* folder) override;
    void RequestClose() override;

    // A line from the front end itself (Ctrl-C seen, the final status).
    void Note(const std::string& text);
    // Ends the progress line so that what follows starts on its own line.
    void Finish();

  private:
    void Redraw();
    void BreakLine();

    const bool m_interactive;
    std::mutex m_mutex;
    std::string m_status;
    std::string m_counter;
    int m_low = 0, m_high = 1, m_pos = 0;
    bool m_lineOpen = false;  // a progress line is on screen without its line end
    std::atomic<bool>& m_asking;
};

}  // namespace console
