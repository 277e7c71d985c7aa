#include "app/console/console_frontend.h"

#include <cstdio>
#include <iostream>

#include "app/console/progress_line.h"
#include "platform/terminal.h"

namespace console {

ConsoleFrontEnd::ConsoleFrontEnd(bool interactive, std::atomic<bool>& asking)
    : m_interactive(interactive), m_asking(asking) {}

void ConsoleFrontEnd::Redraw() {
    if (!m_interactive) return;
    std::string line =
        ProgressLine(m_low, m_high, m_pos, m_counter, m_status, platform::TerminalColumns());
    std::fprintf(stdout, "\r\x1b[K%s", line.c_str());
    std::fflush(stdout);
    m_lineOpen = true;
}

void ConsoleFrontEnd::BreakLine() {
    if (m_lineOpen) {
        std::fputc('\n', stdout);
        m_lineOpen = false;
    }
}

void ConsoleFrontEnd::SetStatusText(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status = text;
    if (m_interactive) {
        Redraw();
    } else {
        std::fprintf(stdout, "status: %s\n", text.c_str());
        std::fflush(stdout);
    }
}

void ConsoleFrontEnd::SetCounterText(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_counter = text;
    if (m_interactive) {
        Redraw();
    } else {
        std::fprintf(stdout, "step %s\n", text.c_str());
        std::fflush(stdout);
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
    if (m_interactive) {
        Redraw();
    } else {
        std::fprintf(stdout, "progress %d/%d\n", pos - m_low, m_high - m_low);
        std::fflush(stdout);
    }
}

void ConsoleFrontEnd::ShowMessage(const std::string& text, const char* caption) {
    std::lock_guard<std::mutex> lock(m_mutex);
    BreakLine();
    if (caption != nullptr) {
        std::fprintf(stdout, "%s: %s\n", caption, text.c_str());
    } else {
        std::fprintf(stdout, "%s\n", text.c_str());
    }
    std::fflush(stdout);
}

bool ConsoleFrontEnd::BrowseForFolder(std::string* folder) {
    if (!platform::IsTerminal(platform::StdStream::kIn)) return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        BreakLine();
        std::fputs("Game folder (empty to cancel): ", stdout);
        std::fflush(stdout);
    }
    m_asking = true;
    std::string answer;
    bool got = static_cast<bool>(std::getline(std::cin, answer));
    m_asking = false;
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ')) answer.pop_back();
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
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
}

void ConsoleFrontEnd::Finish() {
    std::lock_guard<std::mutex> lock(m_mutex);
    BreakLine();
    std::fflush(stdout);
}

}  // namespace console
