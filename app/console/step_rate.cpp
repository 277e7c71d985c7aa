#include "app/console/step_rate.h"

namespace console {

void StepRate::StartStep(double seconds) {
    m_started = true;
    m_step = 0;  // taken from the first report
    m_stepStart = m_phaseStart = m_now = seconds;
    m_phase = kelvra::StepPhase::kExtracting;
    m_phaseStartDone = m_done = 0;
    m_part = m_startPart = 0;
}

void StepRate::Observe(double seconds, const kelvra::StepProgress& progress) {
    // A report of a step whose start was not seen: it starts now.
    if (!m_started || (m_step != 0 && m_step != progress.step)) {
        // A step whose start was not seen: its pace counts from this report.
        StartStep(seconds);
        m_phase = progress.phase;
        m_phaseStartDone = progress.done;
        m_startPart = progress.stepPart;
    }
    m_step = progress.step;
    if (progress.phase != m_phase) {
        // The merge counts bodies, not bytes: its rate starts from here.
        m_phase = progress.phase;
        m_phaseStart = seconds;
        m_phaseStartDone = progress.done;
    }
    m_now = seconds;
    m_done = progress.done;
    m_part = progress.stepPart;
}

double StepRate::Rate() const {
    const double elapsed = m_now - m_phaseStart;
    if (!m_started || elapsed <= 0 || m_done < m_phaseStartDone) return -1;
    return static_cast<double>(m_done - m_phaseStartDone) / elapsed;
}

double StepRate::SecondsLeft() const {
    const double elapsed = m_now - m_stepStart;
    if (!m_started || elapsed <= 0 || m_part <= m_startPart) return -1;
    return elapsed * (kelvra::StepProgress::kStepParts - m_part) / (m_part - m_startPart);
}

}  // namespace console
