/*
 * Turns the update run's callbacks into terminal output. Callbacks that carry state store it under
 * the mutex, then either redraw the one progress line or print a plain line. Redraw, BreakLine,
 * PrintLine and Detail take no lock themselves and count on their caller holding it. Text that
 * must stay on screen goes out after BreakLine, so the next redraw cannot erase it.
 */
#include "app/console/console_frontend.h"

#include <chrono>
#include <cstdio>
#include <iostream>

#include "app/console/progress_line.h"
#include "platform/terminal.h"

namespace console {

namespace {

constexpr int kParts = static_cast<int>(kelvra::StepProgress::kStepParts);

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// An empty clock falls back to SteadySeconds. The asking flag is kept by reference, so it must
// outlive this object.
ConsoleFrontEnd::ConsoleFrontEnd(bool interactive, std::atomic<bool>& asking, std::FILE* out,
                                 Clock clock)
    : m_interactive(interactive),
      m_out(out),
      m_clock(clock ? std::move(clock) : Clock(SteadySeconds)),
      m_asking(asking) {}

std::string ConsoleFrontEnd::Detail() const {
    // Empty once a new counter or whole position arrives, so the previous step's figures are not
    // shown beside it.
    return m_inStep ? StepDetail(m_step, m_rate.Rate(), m_rate.SecondsLeft()) : std::string();
}

void ConsoleFrontEnd::Redraw() {
    if (!m_interactive) return;
    std::string line = ProgressLine(m_low * kParts, m_high * kParts, m_fine, m_counter, m_status,
                                    platform::TerminalColumns(), Detail());
    // The carriage return goes back to column one and the escape sequence erases to the line's
    // end, so a shorter line leaves nothing of a longer one behind.
    std::fprintf(m_out, "\r\x1b[K%s", line.c_str());
    std::fflush(m_out);
    m_lineOpen = true;
}

void ConsoleFrontEnd::BreakLine() {
    if (m_lineOpen) {
        std::fputc('\n', m_out);
        m_lineOpen = false;
    }
}

void ConsoleFrontEnd::PrintLine(const std::string& text) {
    std::fprintf(m_out, "%s\n", text.c_str());
    std::fflush(m_out);
    // Any plain line restarts the interval, so step progress stays quiet for kPipedInterval after
    // it.
    m_lastLine = m_clock();
}

void ConsoleFrontEnd::SetStatusText(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status = text;
    if (m_interactive) {
        Redraw();
    } else {
        PrintLine("status: " + text);
    }
}

void ConsoleFrontEnd::SetCounterText(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_counter = text;
    m_inStep = false;
    // The step's time starts here, not at its first report, so the time left also counts the wait
    // before that report.
    m_rate.StartStep(m_clock());
    if (m_interactive) {
        Redraw();
    } else {
        PrintLine("step " + text);
    }
}

void ConsoleFrontEnd::SetProgressRange(int low, int high) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_low = low;
    m_high = high;
    Redraw();
}

void ConsoleFrontEnd::SetProgressPos(int pos) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pos = pos;
    m_fine = pos * kParts;
    m_inStep = false;
    if (m_interactive) {
        Redraw();
    } else {
        // Counted from the range's start: low 1, high 10 and pos 4 print "progress 3/9".
        PrintLine("progress " + std::to_string(pos - m_low) + "/" + std::to_string(m_high - m_low));
    }
}

void ConsoleFrontEnd::SetStepProgress(const kelvra::StepProgress& progress) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const double now = m_clock();
    m_rate.Observe(now, progress);
    m_step = progress;
    m_inStep = true;
    // Step i runs from position i - 1 to i of the run's range.
    m_fine = (m_low + progress.step - 1) * kParts + static_cast<int>(progress.stepPart);
    if (m_interactive) {
        Redraw();
    } else if (now - m_lastLine >= kPipedInterval) {
        PrintLine("  " + m_counter + " " + Detail());
    }
}

void ConsoleFrontEnd::ShowMessage(const std::string& text, const char* caption) {
    std::lock_guard<std::mutex> lock(m_mutex);
    BreakLine();
    if (caption != nullptr) {
        PrintLine(std::string(caption) + ": " + text);
    } else {
        PrintLine(text);
    }
}

bool ConsoleFrontEnd::BrowseForFolder(std::string* folder) {
    if (!platform::IsTerminal(platform::StdStream::kIn)) return false;
    {
        // The lock covers only the prompt: the read below can block for long, and Note must still
        // be able to print meanwhile.
        std::lock_guard<std::mutex> lock(m_mutex);
        BreakLine();
        std::fputs("Game folder (empty to cancel): ", m_out);
        std::fflush(m_out);
    }
    m_asking = true;
    std::string answer;
    bool got = static_cast<bool>(std::getline(std::cin, answer));
    m_asking = false;
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ')) answer.pop_back();
    // An answer of spaces alone is empty by now and cancels too; *folder is then left untouched.
    if (!got || answer.empty()) return false;
    *folder = answer;
    return true;
}

void ConsoleFrontEnd::RequestClose() {
    // The process ends when the run returns; there is no window to close.
}

void ConsoleFrontEnd::Note(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    BreakLine();
    PrintLine(text);
}

void ConsoleFrontEnd::ReportDetail(const std::string& text) {
    Note("  " + text);
}

void ConsoleFrontEnd::Finish() {
    std::lock_guard<std::mutex> lock(m_mutex);
    BreakLine();
    std::fflush(m_out);
}

}  // namespace console
