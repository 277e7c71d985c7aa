// Turns what a step has done (bytes extracted, bodies merged) into the
// front end's StepProgress, throttled: a step reports after every buffer and
// every body, the front end hears of it a few dozen times a second at most,
// so a window or a terminal never slows the step down.
#pragma once

#include <cstdint>
#include <functional>

#include "update/frontend.h"

namespace kelvra {

class StepProgressReporter {
  public:
    // Milliseconds on a clock that never goes back.
    using Clock = std::function<int64_t()>;
    // Reports closer together than this are dropped (25 a second at most).
    static constexpr int64_t kMinIntervalMs = 40;

    explicit StepProgressReporter(IUpdateFrontEnd& frontEnd, Clock clock = {});

    void BeginStep(int step, int steps);
    // The package's total uncompressed size, and how many of those bytes the
    // merge will copy again afterwards (the size of update.kvf; 0 when the
    // package brings no update pair). The step's bar is shared between the
    // extraction and the merge in that proportion.
    void BeginExtraction(uint64_t totalBytes, uint64_t mergeBytes);
    void Extracted(uint64_t bytesDone);
    void Merged(uint64_t bodiesDone, uint64_t bodiesTotal);

  private:
    void Report();

    IUpdateFrontEnd* m_frontEnd;  // a pointer: the reporter is replaced whole (SetProgressClock)
    Clock m_clock;
    StepProgress m_progress;
    uint64_t m_extractBytes = 0;
    uint64_t m_mergeBytes = 0;
    int64_t m_lastReport = 0;  // or the step's start
};

}  // namespace kelvra
