// The pace of the step being worked on, for the terminal: how fast the
// current phase goes (bytes or bodies a second) and how long the step still
// takes, judged from the reports the run sends and when they came.
#pragma once

#include <cstdint>

#include "update/frontend.h"

namespace console {

class StepRate {
  public:
    // A step begins (its counter is shown) at seconds, on a clock that never goes back.
    void StartStep(double seconds);
    void Observe(double seconds, const kelvra::StepProgress& progress);

    // Units of the phase (bytes, bodies) a second since the phase began; < 0
    // while that cannot be told yet.
    double Rate() const;
    // Seconds until the step ends at its pace so far; < 0 while unknown.
    double SecondsLeft() const;

  private:
    bool m_started = false;
    int m_step = 0;
    kelvra::StepPhase m_phase = kelvra::StepPhase::kExtracting;
    double m_stepStart = 0;
    double m_phaseStart = 0;
    uint64_t m_phaseStartDone = 0;
    double m_now = 0;
    uint64_t m_done = 0;
    uint32_t m_part = 0;
    uint32_t m_startPart = 0;  // where the step was when its pace began to count
};

}  // namespace console
