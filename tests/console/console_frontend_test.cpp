// The terminal front end's output: piped, whole lines at every step boundary
// and the progress within a step at most once a second; on a terminal, one
// line whose bar moves within the step.
#include "app/console/console_frontend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace console {
namespace {

using kelvra::StepPhase;
using kelvra::StepProgress;

class Output {
  public:
    Output() : m_file(std::tmpfile()) {}
    ~Output() { std::fclose(m_file); }
    std::FILE* file() const { return m_file; }
    std::string Text() const {
        std::fflush(m_file);
        std::rewind(m_file);
        std::string text;
        for (int c; (c = std::fgetc(m_file)) != EOF;) text += static_cast<char>(c);
        return text;
    }

  private:
    std::FILE* m_file;
};

StepProgress InStep(int step, uint64_t done, uint32_t part) {
    StepProgress p;
    p.step = step;
    p.steps = 2;
    p.done = done;
    p.total = 4096;
    p.stepPart = part;
    return p;
}

TEST(ConsoleFrontEnd, PipedPrintsStepBoundariesAndAtMostALineASecond) {
    Output out;
    std::atomic<bool> asking{false};
    double now = 0;
    ConsoleFrontEnd frontEnd(false, asking, out.file(), [&] { return now; });
    frontEnd.SetProgressRange(0, 2);
    // (time, call) in order; the lines they must have printed, in order.
    now = 0.0, frontEnd.SetCounterText("1/2");
    now = 0.5, frontEnd.SetStepProgress(InStep(1, 1024, 100));  // within a second: no line
    now = 1.0, frontEnd.SetStepProgress(InStep(1, 2048, 300));
    now = 1.25, frontEnd.SetStepProgress(InStep(1, 3072, 600));
    now = 1.5, frontEnd.SetProgressPos(1);  // a boundary always prints
    now = 1.5, frontEnd.SetCounterText("2/2");
    now = 2.25, frontEnd.SetStepProgress(InStep(2, 1024, 100));
    now = 2.5, frontEnd.SetStepProgress(InStep(2, 2048, 500));
    now = 2.75, frontEnd.SetProgressPos(2);
    EXPECT_EQ(out.Text(),
              "step 1/2\n"
              "  1/2 2/4 KB 2 KB/s 0:02 left\n"
              "progress 1/2\n"
              "step 2/2\n"
              "  2/2 2/4 KB 2 KB/s 0:01 left\n"
              "progress 2/2\n");
}

// The bar of the line last drawn: filled and whole width.
std::pair<size_t, size_t> LastBar(const std::string& text) {
    const size_t line = text.rfind("\r\x1b[K") + 4;  // past the erase, itself a '['
    const size_t open = text.find('[', line), close = text.find(']', line);
    const std::string bar = text.substr(open + 1, close - open - 1);
    return {static_cast<size_t>(std::count(bar.begin(), bar.end(), '#')), bar.size()};
}

TEST(ConsoleFrontEnd, TerminalBarMovesWithinTheStep) {
    Output out;
    std::atomic<bool> asking{false};
    double now = 0;
    ConsoleFrontEnd frontEnd(true, asking, out.file(), [&] { return now; });
    frontEnd.SetProgressRange(0, 2);
    frontEnd.SetCounterText("1/2");
    EXPECT_EQ(LastBar(out.Text()).first, 0u);
    now = 2;
    frontEnd.SetStepProgress(InStep(1, 2048, 500));  // half of the first of two steps
    auto [filled, width] = LastBar(out.Text());
    EXPECT_EQ(filled, width / 4);
    const std::string text = out.Text();
    EXPECT_NE(text.find("1/2 2/4 KB 1 KB/s 0:02 left", text.rfind('\r')), std::string::npos)
        << text;
    frontEnd.SetProgressPos(1);
    std::tie(filled, width) = LastBar(out.Text());
    EXPECT_EQ(filled, width / 2);
    // The step's detail goes with the step.
    EXPECT_EQ(out.Text().find("KB", out.Text().rfind('\r')), std::string::npos);
    frontEnd.Finish();
    EXPECT_EQ(out.Text().back(), '\n');
}

}  // namespace
}  // namespace console
