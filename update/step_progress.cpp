#include "update/step_progress.h"

#include <algorithm>
#include <chrono>

namespace kelvra {
namespace {

int64_t SteadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// done of total, in parts of the step; doubles: sizes times parts may not fit 64 bits.
uint32_t PartsOf(double done, double total) {
    if (total <= 0) return 0;
    const double parts = done / total * StepProgress::kStepParts;
    return static_cast<uint32_t>(std::clamp(parts, 0.0, StepProgress::kStepParts - 1.0));
}

}  // namespace

StepProgressReporter::StepProgressReporter(IUpdateFrontEnd& frontEnd, Clock clock)
    : m_frontEnd(&frontEnd), m_clock(clock ? std::move(clock) : Clock(SteadyMilliseconds)) {}

void StepProgressReporter::BeginStep(int step, int steps) {
    m_progress = StepProgress{};
    m_progress.step = step;
    m_progress.steps = steps;
    m_extractBytes = m_mergeBytes = 0;
    // The step's start is on the bar already (the last step's end); its first
    // report waits an interval like any other, so the boundary stays in view.
    m_lastReport = m_clock();
}

void StepProgressReporter::BeginExtraction(uint64_t totalBytes, uint64_t mergeBytes) {
    m_extractBytes = totalBytes;
    m_mergeBytes = std::min(mergeBytes, totalBytes);
    m_progress.phase = StepPhase::kExtracting;
    m_progress.done = 0;
    m_progress.total = totalBytes;
}

void StepProgressReporter::Extracted(uint64_t bytesDone) {
    // A package may understate its sizes; the counts never pass the total.
    m_progress.done = std::min(bytesDone, m_extractBytes);
    Report();
}

void StepProgressReporter::Merged(uint64_t bodiesDone, uint64_t bodiesTotal) {
    m_progress.phase = StepPhase::kMerging;
    m_progress.total = bodiesTotal;
    m_progress.done = std::min(bodiesDone, bodiesTotal);
    Report();
}

void StepProgressReporter::Report() {
    const double whole = static_cast<double>(m_extractBytes) + static_cast<double>(m_mergeBytes);
    double done = 0;
    if (m_progress.phase == StepPhase::kExtracting) {
        done = static_cast<double>(m_progress.done);
    } else {
        const double share = m_progress.total == 0 ? 1.0
                                                   : static_cast<double>(m_progress.done) /
                                                         static_cast<double>(m_progress.total);
        done = static_cast<double>(m_extractBytes) + share * static_cast<double>(m_mergeBytes);
    }
    // Never back: a merge with a share of its own starts where extraction ended.
    m_progress.stepPart = std::max(m_progress.stepPart, PartsOf(done, whole));

    const int64_t now = m_clock();
    if (now - m_lastReport < kMinIntervalMs) return;
    m_lastReport = now;
    m_frontEnd->SetStepProgress(m_progress);
}

}  // namespace kelvra
